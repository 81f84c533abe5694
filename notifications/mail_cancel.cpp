/*
 * Shares one stop flag and the open SMTP sockets of every send. Cancel shuts each watched socket
 * down at once, except sockets awaiting the server's reply to message data. Those get until
 * grace_end_, after which a background thread shuts all remaining sockets down. Sends register a
 * socket with Watch, mark the data wait with AwaitEndOfData, and release it with ForgetAndClose.
 */
#include "notifications/mail_cancel.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace parlevo {

TMailCancel::TMailCancel() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TMailCancel::~TMailCancel() {
  if (grace_.joinable()) {
    grace_.request_stop();
    grace_.join();
  }
  ::close(wake_fd_);
}

void TMailCancel::Cancel() {
  std::lock_guard lock(lock_);
  if (cancelled_) return;
  // Nobody reads the counter: the descriptor stays readable for every later poll.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  cancelled_ = true;
  grace_end_ = std::chrono::steady_clock::now() + kEndOfDataGrace;
  for (int fd : sockets_) {
    if (!awaiting_end_of_data_.contains(fd)) ::shutdown(fd, SHUT_RDWR);
  }
  if (awaiting_end_of_data_.empty()) return;
  // Wakes when every awaited socket has been released, when the grace ends, or when the destructor
  // requests a stop. It then shuts down all sockets still watched.
  grace_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock held(lock_);
    grace_changed_.wait_until(held, stop, grace_end_,
                              [this] { return awaiting_end_of_data_.empty(); });
    ShutDownAll();
  });
}

bool TMailCancel::Cancelled() const {
  std::lock_guard lock(lock_);
  return cancelled_;
}

bool TMailCancel::Watch(int fd) {
  std::lock_guard lock(lock_);
  // After Cancel, new sockets are refused, so no transaction can start.
  if (cancelled_) return false;
  sockets_.push_back(fd);
  return true;
}

void TMailCancel::ForgetAndClose(int fd) {
  std::lock_guard lock(lock_);
  std::erase(sockets_, fd);
  if (awaiting_end_of_data_.erase(fd) != 0) grace_changed_.notify_all();
  ::close(fd);
}

void TMailCancel::AwaitEndOfData(int fd, bool awaiting) {
  std::lock_guard lock(lock_);
  if (std::find(sockets_.begin(), sockets_.end(), fd) == sockets_.end()) return;
  if (awaiting) {
    awaiting_end_of_data_.insert(fd);
    return;
  }
  awaiting_end_of_data_.erase(fd);
  if (!cancelled_) return;
  // The reply came within the grace; what follows (QUIT) is not waited for.
  ::shutdown(fd, SHUT_RDWR);
  grace_changed_.notify_all();
}

bool TMailCancel::Ends(int fd) const {
  std::lock_guard lock(lock_);
  if (!cancelled_) return false;
  // An awaited socket keeps running until the grace ends; any other socket ends at once.
  return !awaiting_end_of_data_.contains(fd) || std::chrono::steady_clock::now() >= grace_end_;
}

void TMailCancel::ShutDownAll() {
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace parlevo
