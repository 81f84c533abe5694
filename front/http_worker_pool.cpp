/*
 * Runs posted tasks on a fixed set of threads and shares them fairly between parties: Post queues
 * each task under its holder's party with a ticket, and each free thread picks the party running
 * the fewest tasks. Every running task holds one worker lease from the accountant, whose total
 * Grow sets to the threads actually started.
 */
#include "front/http_worker_pool.h"

#include <system_error>
#include <utility>

namespace parlevo {

THttpWorkerPool::THttpWorkerPool(TFairShares& shares, TFairShares::TResource workers)
    : shares_(shares), workers_(workers) {}

THttpWorkerPool::~THttpWorkerPool() {
  StopAndJoin();
}

size_t THttpWorkerPool::Grow(unsigned count) {
  while (threads_.size() < count) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  shares_.SetTotal(workers_, threads_.size());
  return threads_.size();
}

void THttpWorkerPool::Post(std::shared_ptr<TFairShares::THolder> holder,
                           std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const std::string& party = holder->PartyName();
    queued_[party].push_back(Queued{next_ticket_++, std::move(holder), std::move(task)});
  }
  wake_.notify_one();
}

void THttpWorkerPool::StopAndJoin() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // Declared before the lock, so the dropped tasks and their holders are destroyed after the mutex
  // is released.
  std::map<std::string, std::deque<Queued>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(queued_);
}

void THttpWorkerPool::Run() {
  for (;;) {
    Queued next;
    TFairShares::TLease worker;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      // Once stopping, queued tasks are never run, even if some are still waiting.
      if (stopping_) return;
      auto chosen = queued_.begin();
      // Example: with party A running 2 and B running 1, B is chosen; between equal counts the
      // lower ticket wins.
      uint64_t fewest = shares_.Held(workers_, chosen->first);
      for (auto it = std::next(chosen); it != queued_.end(); ++it) {
        const uint64_t running = shares_.Held(workers_, it->first);
        if (running < fewest ||
            (running == fewest && it->second.front().ticket < chosen->second.front().ticket)) {
          chosen = it;
          fewest = running;
        }
      }
      next = std::move(chosen->second.front());
      chosen->second.pop_front();
      if (chosen->second.empty()) queued_.erase(chosen);
      // Charged before the lock goes, so that the next choice counts this one.
      worker = shares_.Force(next.holder, workers_, 1);
    }
    // The worker lease is released when the loop turns, after the task has returned.
    next.task();
  }
}

}  // namespace parlevo
