// Threads that run the HTTP front's request handlers, which block on the database and files, so
// that the I/O threads never wait for them. A free thread takes the queued task of the party that
// runs the fewest tasks, the longest queued of equals, so that one client's many requests cannot
// keep another's waiting; a running task holds one worker of its party in the accountant. Tasks
// still queued when the pool stops are dropped: they belong to connections that were closed.
//
// Thread safety: Post may be called from any thread; Grow and StopAndJoin from the owning thread
// (StopAndJoin also from the destructor), never from a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/fair_shares.h"

namespace parlevo {

class THttpWorkerPool {
 public:
  // Running tasks are charged to `workers` of *shares, which must outlive the pool; its total
  // follows the threads that run.
  THttpWorkerPool(TFairShares& shares, TFairShares::TResource workers);
  ~THttpWorkerPool();
  THttpWorkerPool(const THttpWorkerPool&) = delete;
  THttpWorkerPool& operator=(const THttpWorkerPool&) = delete;

  // Starts threads up to count in all; returns how many run. A refusal of the system (a task
  // limit) ends the starting, not the process.
  size_t Grow(unsigned count);
  // A task of holder's party; dropped once the pool stops.
  void Post(std::shared_ptr<TFairShares::THolder> holder, std::function<void()> task);
  // Lets the running tasks finish, joins every thread and drops what is still queued.
  void StopAndJoin();

 private:
  struct Queued {
    uint64_t ticket;
    std::shared_ptr<TFairShares::THolder> holder;
    std::function<void()> task;
  };
  void Run();

  TFairShares& shares_;
  const TFairShares::TResource workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // By party, each in order of arrival.
  std::map<std::string, std::deque<Queued>> queued_;
  uint64_t next_ticket_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parlevo
