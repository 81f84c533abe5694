#include "front/mail_bound.h"

#include <algorithm>
#include <utility>

namespace parlevo {
namespace {

thread_local std::string request_party;

}  // namespace

TMailBound::TTurn::~TTurn() {
  if (bound_) bound_->Leave(party_);
}

std::optional<TMailBound::TTurn> TMailBound::Enter(const std::string& party) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() && sending_ < limits_.sending) {
    ++sending_;
    ++sending_by_party_[party];
    return TTurn(*this, party);
  }
  if (queue_.size() >= limits_.waiting) {
    // The latest waiter of the party holding the most, if it holds two more than this one's.
    const size_t own = HoldingLocked(party);
    auto victim = queue_.end();
    size_t most = own + 2;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      const size_t held = HoldingLocked((*it)->party);
      if ((*it)->party != party && held >= most) {
        most = held;
        victim = it;
      }
    }
    if (victim == queue_.end()) return std::nullopt;
    (*victim)->displaced = true;
    queue_.erase(victim);
    turn_.notify_all();
  }
  auto waiter = std::make_shared<TWaiter>(TWaiter{party});
  queue_.push_back(waiter);
  GrantLocked();
  turn_.wait_for(lock, limits_.wait, [&] { return waiter->granted || waiter->displaced; });
  if (waiter->granted) return TTurn(*this, party);
  if (!waiter->displaced) queue_.remove(waiter);
  return std::nullopt;
}

size_t TMailBound::Sending() {
  std::lock_guard lock(mutex_);
  return sending_;
}

size_t TMailBound::Waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void TMailBound::Leave(const std::string& party) {
  std::lock_guard lock(mutex_);
  --sending_;
  if (auto it = sending_by_party_.find(party); it != sending_by_party_.end() && --it->second == 0) {
    sending_by_party_.erase(it);
  }
  GrantLocked();
}

void TMailBound::GrantLocked() {
  bool granted = false;
  while (sending_ < limits_.sending && !queue_.empty()) {
    const auto sends = [&](const std::shared_ptr<TWaiter>& w) {
      const auto it = sending_by_party_.find(w->party);
      return it == sending_by_party_.end() ? size_t{0} : it->second;
    };
    // The first of the least sending: the longest waiting of equals.
    const auto next =
        std::min_element(queue_.begin(), queue_.end(),
                         [&](const auto& a, const auto& b) { return sends(a) < sends(b); });
    (*next)->granted = true;
    ++sending_;
    ++sending_by_party_[(*next)->party];
    queue_.erase(next);
    granted = true;
  }
  if (granted) turn_.notify_all();
}

size_t TMailBound::HoldingLocked(const std::string& party) const {
  const auto it = sending_by_party_.find(party);
  size_t held = it == sending_by_party_.end() ? 0 : it->second;
  for (const auto& waiter : queue_) held += waiter->party == party ? 1 : 0;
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
