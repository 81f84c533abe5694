/*
 * Implements the streams of the header with POSIX calls, retrying EINTR throughout and turning
 * each failed call into ELogCenterError with the system's message. The file stream keeps a
 * committed position that only a complete Write or a Seek moves. The buffered stream copies small
 * writes into a fixed buffer and passes large ones straight through. The socket calls send and
 * receive without blocking and wait in poll between tries. TLgWaitLimit pairs an atomic deadline
 * with an eventfd, so Limit from another thread wakes a poll in progress, and every Wait charges
 * its poll time to an optional shared TLgWaitBudget.
 */
#include "logging/lg_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "logging/lg_exceptions.h"

namespace parlevo::logging {
namespace {

// Never returns, so callers need no return or else branch after it.
[[noreturn]] void RaiseSystemError(int error) {
  throw ELogCenterError(LgSysErrorMessage(error));
}

int Whence(TLgSeekOrigin origin) {
  switch (origin) {
    case TLgSeekOrigin::Begin:
      return SEEK_SET;
    case TLgSeekOrigin::Current:
      return SEEK_CUR;
    case TLgSeekOrigin::End:
      return SEEK_END;
  }
  // Reached only for a value outside the enumeration.
  return SEEK_SET;
}

}  // namespace

TLgFileStream::TLgFileStream(const std::string& file_name, TLgCreationDisposition disposition,
                             TLgFileAccess access) {
  int error = 0;
  handle_ = LgCreateFile(file_name, access, disposition, error);
  // LgCreateFile reports failure through an invalid handle, with the cause in error.
  if (!handle_.Valid()) RaiseSystemError(error);
}

size_t TLgFileStream::Write(const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  // write may take fewer bytes than asked, so it loops; a throw mid-way leaves committed_ at the
  // start of the torn piece, because committed_ only advances after the whole count went out.
  while (done < count) {
    const ssize_t n = ::write(handle_.Get(), bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    done += static_cast<size_t>(n);
  }
  committed_ += static_cast<int64_t>(count);
  return count;
}

void TLgFileStream::TruncateToCommitted() {
  const off_t end = ::lseek(handle_.Get(), 0, SEEK_END);
  if (end < 0) RaiseSystemError(errno);
  // Example: committed_ 100 and a failed write left 40 bytes, so end is 140 > 100; the file is cut
  // to 100 and the position set to 100, where the next write overwrites.
  if (end > committed_) {
    int result;
    do {
      result = ::ftruncate(handle_.Get(), committed_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) RaiseSystemError(errno);
  }
  if (::lseek(handle_.Get(), committed_, SEEK_SET) < 0) RaiseSystemError(errno);
}

size_t TLgFileStream::Read(void* data, size_t count) {
  for (;;) {
    const ssize_t n = ::read(handle_.Get(), data, count);
    // Returns what one read delivered; 0 means end of file.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

int64_t TLgFileStream::Seek(int64_t offset, TLgSeekOrigin origin) {
  const off_t position = ::lseek(handle_.Get(), offset, Whence(origin));
  if (position < 0) RaiseSystemError(errno);
  // Whatever lies beyond the new position counts as committed, so a later TruncateToCommitted
  // keeps it.
  committed_ = position;
  return position;
}

int64_t TLgFileStream::Size() {
  // Measures the end and then puts the position back, so reads and writes continue where they
  // were.
  const off_t here = ::lseek(handle_.Get(), 0, SEEK_CUR);
  const off_t end = ::lseek(handle_.Get(), 0, SEEK_END);
  if (here < 0 || end < 0 || ::lseek(handle_.Get(), here, SEEK_SET) < 0) RaiseSystemError(errno);
  return end;
}

TLgBufferedStream::TLgBufferedStream(TLgByteStream* target, size_t buffer_size)
    : target_(target), buffer_(std::max<size_t>(buffer_size, 1)) {}

TLgBufferedStream::~TLgBufferedStream() {
  try {
    Flush();
  } catch (...) {
    // Whoever needs to know about a failed final write calls Flush before letting go.
  }
}

size_t TLgBufferedStream::Write(const void* data, size_t count) {
  // Example with an 8-byte buffer holding 6: writing 3 does not fit the 2 left, so the 6 are
  // flushed and the 3 copied. A write of 8 or more flushes first, to keep the order, and then goes
  // directly to the target.
  if (count < buffer_.size()) {
    if (count > buffer_.size() - count_) Flush();
    std::memcpy(buffer_.data() + count_, data, count);
    count_ += count;
  } else {
    Flush();
    if (target_->Write(data, count) != count) throw ELogCenterError("Stream write error");
  }
  return count;
}

size_t TLgBufferedStream::Read(void* data, size_t count) {
  return target_->Read(data, count);
}

int64_t TLgBufferedStream::Seek(int64_t offset, TLgSeekOrigin origin) {
  Flush();
  return target_->Seek(offset, origin);
}

void TLgBufferedStream::Flush() {
  if (count_ == 0) return;
  const size_t held = count_;
  // Because the count is cleared before the target is called, the destructor's Flush finds nothing
  // left to retry after a failure.
  count_ = 0;  // dropped whether or not the target takes them
  if (target_->Write(buffer_.data(), held) != held) throw ELogCenterError("Stream write error");
}

size_t TLgMemoryStream::Write(const void* data, size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  // At the end the bytes are appended; otherwise they overwrite, growing the string when they run
  // past its end. After a seek past the end, resize fills the gap with zero bytes: at size 4 and
  // position 10, writing 2 gives 12 bytes with 4..9 zero.
  if (position_ == bytes_.size()) {
    bytes_.append(bytes, count);
  } else {
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, bytes, count);
  }
  position_ += count;
  return count;
}

size_t TLgMemoryStream::Read(void* data, size_t count) {
  // The inner min keeps a position beyond the end from underflowing; such a read returns 0.
  const size_t n = std::min(count, bytes_.size() - std::min(position_, bytes_.size()));
  std::memcpy(data, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

int64_t TLgMemoryStream::Seek(int64_t offset, TLgSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TLgSeekOrigin::Current) base = static_cast<int64_t>(position_);
  if (origin == TLgSeekOrigin::End) base = static_cast<int64_t>(bytes_.size());
  // A negative target clamps to 0; a position beyond the end is allowed and only matters on the
  // next Write.
  position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
  return static_cast<int64_t>(position_);
}

void TLgMemoryStream::Clear(bool keep_memory) {
  bytes_.clear();
  if (!keep_memory) bytes_.shrink_to_fit();
  position_ = 0;
}

TLgWaitLimit::TLgWaitLimit()
    : deadline_(std::numeric_limits<int64_t>::max()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.Valid()) RaiseSystemError(errno);
}

void TLgWaitLimit::Limit(Clock::time_point deadline) noexcept {
  const int64_t wanted = deadline.time_since_epoch().count();
  int64_t current = deadline_.load(std::memory_order_acquire);
  // Only ever lowers the deadline. The eventfd is signalled in any case, so a wait in progress
  // wakes and measures again.
  while (wanted < current &&
         !deadline_.compare_exchange_weak(current, wanted, std::memory_order_acq_rel)) {
  }
  const uint64_t one = 1;
  while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TLgWaitLimit::Clear() noexcept {
  deadline_.store(std::numeric_limits<int64_t>::max(), std::memory_order_release);
  uint64_t count;
  // Reading an eventfd resets its counter, so a Limit from before Clear does not wake the next
  // wait.
  while (::read(wake_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

TLgWaitLimit::Clock::time_point TLgWaitLimit::Deadline() const noexcept {
  const int64_t value = deadline_.load(std::memory_order_acquire);
  if (value == std::numeric_limits<int64_t>::max()) return Clock::time_point::max();
  return Clock::time_point(Clock::duration(value));
}

TLgWaitBudget::TLgWaitBudget(Clock::duration total) : left_(total.count()) {}

TLgWaitBudget::Clock::duration TLgWaitBudget::Left() const noexcept {
  return Clock::duration(std::max<int64_t>(0, left_.load(std::memory_order_acquire)));
}

void TLgWaitBudget::Spend(Clock::duration spent) noexcept {
  // May go below zero; Left reports that as zero.
  left_.fetch_sub(spent.count(), std::memory_order_acq_rel);
}

void TLgWaitBudget::Reset(Clock::duration total) noexcept {
  left_.store(total.count(), std::memory_order_release);
}

void TLgWaitLimit::SetBudget(TLgWaitBudget* budget) noexcept {
  budget_.store(budget, std::memory_order_release);
}

void TLgWaitLimit::Wait(int fd, short events, Clock::time_point deadline) const {
  // Each pass takes the budget and the limit again, since either may change while poll sleeps.
  for (;;) {
    TLgWaitBudget* budget = budget_.load(std::memory_order_acquire);
    const Clock::time_point began = Clock::now();
    if (budget) deadline = std::min(deadline, began + budget->Left());
    const Clock::time_point limit = Deadline();
    const Clock::time_point until = std::min(deadline, limit);
    const Clock::time_point now = began;
    if (now >= until) {
      // When both have passed, the limit wins the tie and yields kLgStoppedMessage. A spent budget
      // shortens deadline, so it ends in ETIMEDOUT, just as the caller's own deadline does.
      if (limit <= deadline) throw ELogCenterError(kLgStoppedMessage);
      RaiseSystemError(ETIMEDOUT);
    }
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      // Rounded up, so a wait never ends just short of its deadline and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      timeout = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
    }
    // Polling the eventfd too is what lets Limit end a poll that is already waiting.
    pollfd fds[2] = {{fd, events, 0}, {wake_.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    // Charged for the time actually slept, including polls that EINTR interrupts.
    if (budget) budget->Spend(Clock::now() - began);
    if (ready < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    if (fds[1].revents != 0) {
      // A new limit: take the signal and measure again.
      uint64_t count;
      while (::read(wake_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    // When only the eventfd fired, the loop measures again under the new limit.
    if (fds[0].revents != 0) return;  // ready, or an error the next call reports
  }
}

namespace {

void WaitForSocket(int fd, short events, std::chrono::steady_clock::time_point deadline,
                   const TLgWaitLimit* limit) {
  if (limit) {
    limit->Wait(fd, events, deadline);
    return;
  }
  // Without a limit, a poll that times out (ready 0) or is interrupted loops, and the deadline
  // check on the next pass raises ETIMEDOUT.
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) RaiseSystemError(ETIMEDOUT);
    int timeout = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      timeout = static_cast<int>(
          std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(),
                            std::numeric_limits<int>::max()));
    }
    pollfd poll_fd{fd, events, 0};
    const int ready = ::poll(&poll_fd, 1, timeout);
    if (ready < 0 && errno != EINTR) RaiseSystemError(errno);
    if (ready > 0) return;
  }
}

}  // namespace

void TLgSocketIo::SendAll(const void* data, size_t count, Clock::time_point deadline) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    // MSG_DONTWAIT keeps each send from blocking, whatever the descriptor's mode. On EAGAIN the
    // loop waits for POLLOUT, and one deadline covers the whole call.
    const ssize_t n = ::send(fd_, bytes + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSystemError(errno);
    WaitForSocket(fd_, POLLOUT, deadline, limit_);
  }
}

size_t TLgSocketIo::ReceiveSome(void* data, size_t count, Clock::time_point deadline) const {
  // Handled before recv, because a return of 0 from recv means the peer closed.
  if (count == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, data, count, MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSystemError(errno);
    WaitForSocket(fd_, POLLIN, deadline, limit_);
  }
}

size_t TLgSocketIo::ReceiveAll(void* data, size_t count, Clock::time_point deadline) const {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < count) {
    const size_t n = ReceiveSome(bytes + done, count - done, deadline);
    // A closed peer ends the loop early, so the result may be short of count.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::string TLgSocketIo::ReceiveLine(Clock::time_point deadline,
                                     const std::string& closed_message) const {
  // One byte at a time: what follows the line belongs to whoever reads next.
  std::string line;
  for (;;) {
    char c = 0;
    if (ReceiveSome(&c, 1, deadline) != 1) throw ELogCenterError(closed_message);
    if (c == '\n') return line;
    // A CR is dropped wherever it appears in the line, not only before the LF.
    if (c == '\r') continue;
    if (line.size() >= kLgMaxLineLength) throw ELogCenterError("Line too long");
    line += c;
  }
}

std::chrono::steady_clock::time_point LgDeadlineAfter(int milliseconds) {
  if (milliseconds < 1) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

TLgSocketStream::TLgSocketStream(TLgFileHandle socket, int timeout_ms, const TLgWaitLimit* limit)
    : socket_(std::move(socket)), timeout_ms_(timeout_ms), limit_(limit) {
  LgSetNonBlocking(socket_.Get(), true);
}

size_t TLgSocketStream::Write(const void* data, size_t count) {
  // Each call gets a fresh deadline of timeout_ms_ from now, so the limit is per call, not per
  // stream.
  TLgSocketIo(socket_.Get(), limit_).SendAll(data, count, LgDeadlineAfter(timeout_ms_));
  return count;
}

size_t TLgSocketStream::Read(void* data, size_t count) {
  return TLgSocketIo(socket_.Get(), limit_).ReceiveSome(data, count, LgDeadlineAfter(timeout_ms_));
}

std::string TLgSocketStream::ReadLine(const std::string& closed_message) {
  return TLgSocketIo(socket_.Get(), limit_)
      .ReceiveLine(LgDeadlineAfter(timeout_ms_), closed_message);
}

void TLgSocketStream::Close() {
  // Shutting down the sending side first lets the peer see the end of the stream before the
  // descriptor is closed.
  if (socket_.Valid()) ::shutdown(socket_.Get(), SHUT_WR);
  socket_.Close();
}

void LgSetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) RaiseSystemError(errno);
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  // F_SETFL is only called when the mode actually changes.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) RaiseSystemError(errno);
}

void LgSetSocketTimeouts(int socket, int milliseconds) {
  timeval tv{};
  // Example: 2500 ms gives 2 s and 500000 µs. Zero or less leaves both fields 0, which for these
  // socket options means no time limit.
  if (milliseconds > 0) {
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
  }
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    RaiseSystemError(errno);
  }
}

}  // namespace parlevo::logging
