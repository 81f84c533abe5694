/*
 * Keeps the mail turns as the one resource of a TFairShares. Enter takes a free turn when no one
 * waits; otherwise it queues, displacing a richer party's latest waiter when the room is full, and
 * waits for GrantLocked to hand it a turn. A turn's destructor releases its lease and calls Leave,
 * which grants freed turns to the waiters.
 */
#include "front/mail_bound.h"

#include <algorithm>
#include <utility>

namespace parlevo {
namespace {

// One per thread, so concurrent requests each see their own party; it is empty until a
// TRequestPartyScope sets it.
thread_local std::string request_party;

}  // namespace

TMailBound::TTurn::~TTurn() {
  if (!bound_) return;
  // The lease goes before Leave, so GrantLocked finds this turn free.
  lease_.Release();
  bound_->Leave();
}

std::optional<TMailBound::TTurn> TMailBound::Enter(const std::string& party) {
  std::unique_lock lock(mutex_);
  // Never taken from: a turn is held only while its handler runs.
  auto holder = shares_.Join(party, {});
  // A turn is taken directly only when no one waits, so a newcomer never overtakes a waiter.
  if (queue_.empty()) {
    if (auto lease = shares_.Take(holder, kTurns, 1)) return TTurn(*this, std::move(*lease));
  }
  if (queue_.size() >= limits_.waiting) {
    // The latest waiter of the party holding the most, if it holds two more than this one's.
    const size_t own = HoldingLocked(party);
    auto victim = queue_.end();
    // Example: a party with two turns and two places counts 4 and a newcomer's party counts 0;
    // since 4 >= 0 + 2, that party's last queued waiter becomes the victim, because >= lets later
    // waiters replace earlier ones.
    size_t most = own + 2;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      const std::string& other = (*it)->holder->PartyName();
      const size_t held = HoldingLocked(other);
      if (other != party && held >= most) {
        most = held;
        victim = it;
      }
    }
    if (victim == queue_.end()) return std::nullopt;
    (*victim)->displaced = true;
    queue_.erase(victim);
    turn_.notify_all();
  }
  auto waiter = std::make_shared<TWaiter>(TWaiter{std::move(holder), std::nullopt, false});
  queue_.push_back(waiter);
  GrantLocked();
  turn_.wait_for(lock, limits_.wait, [&] { return waiter->granted || waiter->displaced; });
  // granted is checked before displaced, so a turn handed out just as the wait ran out is still
  // used.
  if (waiter->granted) return TTurn(*this, std::move(*waiter->granted));
  if (!waiter->displaced) queue_.remove(waiter);
  return std::nullopt;
}

size_t TMailBound::Sending() {
  return shares_.InUse(kTurns);
}

size_t TMailBound::Waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void TMailBound::Leave() {
  std::lock_guard lock(mutex_);
  GrantLocked();
}

void TMailBound::GrantLocked() {
  bool granted = false;
  while (!queue_.empty()) {
    const auto holds = [&](const std::shared_ptr<TWaiter>& w) {
      return shares_.Held(kTurns, w->holder->PartyName());
    };
    // The first of those holding the fewest: the longest waiting of equals.
    const auto next =
        std::min_element(queue_.begin(), queue_.end(),
                         [&](const auto& a, const auto& b) { return holds(a) < holds(b); });
    // Holdings are read anew each round because each grant changes them; the loop ends when Take
    // gives no lease.
    auto lease = shares_.Take((*next)->holder, kTurns, 1);
    if (!lease) break;
    (*next)->granted.emplace(std::move(*lease));
    queue_.erase(next);
    granted = true;
  }
  if (granted) turn_.notify_all();
}

size_t TMailBound::HoldingLocked(const std::string& party) const {
  size_t held = shares_.Held(kTurns, party);
  for (const auto& waiter : queue_) held += waiter->holder->PartyName() == party ? 1 : 0;
  return held;
}

TMailBound& RequestMailBound() {
  static TMailBound bound;
  return bound;
}

TRequestPartyScope::TRequestPartyScope(std::string party)
    : previous_(std::exchange(request_party, std::move(party))) {}

TRequestPartyScope::~TRequestPartyScope() {
  request_party = std::move(previous_);
}

const std::string& RequestParty() {
  return request_party;
}

}  // namespace parlevo
