// Lets the program's stop end every mail transaction and MX lookup under way at once: their
// sockets are shut down, which wakes a client waiting on a silent server, and a wake descriptor
// that every lookup polls becomes readable. Later transactions and lookups fail before they
// begin. Once cancelled it stays cancelled (the program is stopping).
//
// A transaction whose message data went out and whose server's reply to it is awaited is spared
// for kEndOfDataGrace: a server that has taken the message answers at once, and a message that
// was delivered must be known as delivered (else it is sent again after the restart).
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace parlevo {

class TMailCancel {
 public:
  // How long a stop waits for the reply to a message's data that is under way. The HTTP front
  // writes a stopped request's answer for up to 750 ms, and the stop as a whole has 2 s.
  static constexpr std::chrono::milliseconds kEndOfDataGrace{500};

  // Throws std::system_error when the wake descriptor cannot be made.
  TMailCancel();
  ~TMailCancel();
  TMailCancel(const TMailCancel&) = delete;
  TMailCancel& operator=(const TMailCancel&) = delete;

  void Cancel();
  bool Cancelled() const;

  // For a waiter that polls: readable from the moment Cancel runs, for good. It stays open for
  // the life of this object.
  int WakeFd() const { return wake_fd_; }

  // For the SMTP client: registers a new socket; false (socket not registered) when cancelled.
  bool Watch(int fd);
  // For the SMTP client: forgets the socket and closes it, so Cancel never reaches a reused
  // number.
  void ForgetAndClose(int fd);
  // For the SMTP client: the socket awaits (awaiting true) or no longer awaits the reply to its
  // message data. A socket that stops awaiting after the cancel is shut down at once.
  void AwaitEndOfData(int fd, bool awaiting);
  // Whether the transaction on fd must end now: cancelled, and the socket either awaits no reply
  // to its data or the grace for it has passed.
  bool Ends(int fd) const;

 private:
  void ShutDownAll();  // lock_ held

  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point grace_end_;
  std::vector<int> sockets_;
  std::set<int> awaiting_end_of_data_;
  int wake_fd_ = -1;
  std::condition_variable_any grace_changed_;
  // Shuts down what the grace spared once it ends; last, so that it stops first.
  std::jthread grace_;
};

}  // namespace parlevo
