#include "front/fair_shares.h"

#include <algorithm>
#include <utility>

namespace parlevo {

std::string ClientParty(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

TFairShares::TFairShares(std::vector<uint64_t> totals)
    : totals_(std::move(totals)), in_use_(totals_.size(), 0), keep_own_(totals_.size(), false) {}

std::shared_ptr<TFairShares::THolder> TFairShares::Join(std::string party,
                                                        std::function<void()> evict) {
  std::shared_ptr<THolder> holder(new THolder(*this, std::move(party), std::move(evict)));
  std::lock_guard lock(mutex_);
  Party& of = parties_[holder->party_name_];
  if (of.held.empty()) of.held.assign(totals_.size(), 0);
  ++of.members;
  holder->party_ = &of;
  holder->held_.assign(totals_.size(), 0);
  holder->place_ = of.holders.insert(of.holders.end(), holder.get());
  return holder;
}

std::optional<TFairShares::TLease> TFairShares::Take(const std::shared_ptr<THolder>& holder,
                                                     TResource resource, uint64_t amount) {
  std::lock_guard lock(mutex_);
  if (!TakeLocked(*holder, resource, amount, false)) return std::nullopt;
  return TLease(holder, resource, amount);
}

TFairShares::TLease TFairShares::Force(const std::shared_ptr<THolder>& holder, TResource resource,
                                       uint64_t amount) {
  // Nothing to count yet (a lease that grows later): no lock on the way of every request.
  if (amount == 0) return TLease(holder, resource, 0);
  std::lock_guard lock(mutex_);
  if (!TakeLocked(*holder, resource, amount, true)) return TLease();
  return TLease(holder, resource, amount);
}

bool TFairShares::SetBusy(THolder& holder, bool busy) {
  std::lock_guard lock(mutex_);
  if (holder.evicted_) return false;
  holder.busy_ = busy;
  return true;
}

void TFairShares::KeepOwnParty(TResource resource) {
  std::lock_guard lock(mutex_);
  keep_own_[resource] = true;
}

void TFairShares::SetStopping(bool stopping) {
  std::lock_guard lock(mutex_);
  stopping_ = stopping;
  given_.notify_all();
}

void TFairShares::SetTotal(TResource resource, uint64_t total) {
  std::lock_guard lock(mutex_);
  totals_[resource] = total;
  given_.notify_all();
}

uint64_t TFairShares::Total(TResource resource) const {
  std::lock_guard lock(mutex_);
  return totals_[resource];
}

uint64_t TFairShares::InUse(TResource resource) const {
  std::lock_guard lock(mutex_);
  return in_use_[resource];
}

uint64_t TFairShares::Held(TResource resource, const std::string& party) const {
  std::lock_guard lock(mutex_);
  const auto of = parties_.find(party);
  return of == parties_.end() ? 0 : of->second.held[resource];
}

bool TFairShares::TakeLocked(THolder& holder, TResource resource, uint64_t amount, bool force) {
  if (holder.evicted_ || (!force && amount > totals_[resource])) return false;
  while (in_use_[resource] + amount > totals_[resource]) {
    if (!EvictOneLocked(holder, resource, amount, force || !keep_own_[resource])) {
      if (!force) return false;
      break;
    }
  }
  in_use_[resource] += amount;
  holder.party_->held[resource] += amount;
  holder.held_[resource] += amount;
  return true;
}

// The party furthest over its share (the taker's own counted with what it asks for) gives the
// holder that holds most of the resource, the oldest of equals; a party with nothing to give
// (busy holders only, or the taker alone) leaves the turn to the next one.
bool TFairShares::EvictOneLocked(const THolder& taker, TResource resource, uint64_t amount,
                                 bool own) {
  const auto wants = [&](const Party& party) {
    return party.held[resource] + (&party == taker.party_ ? amount : 0);
  };
  uint64_t holding = taker.party_->held[resource] == 0 ? 1 : 0;
  for (const auto& entry : parties_) holding += entry.second.held[resource] > 0 ? 1 : 0;
  const unsigned __int128 total = totals_[resource];
  std::vector<Party*> over;
  for (auto& entry : parties_) {
    // Over its share: more than total / holding, compared without rounding.
    if (static_cast<unsigned __int128>(wants(entry.second)) * holding > total)
      over.push_back(&entry.second);
  }
  // Of equals, another party gives before the taker's own.
  std::stable_sort(over.begin(), over.end(), [&](const Party* a, const Party* b) {
    return wants(*a) > wants(*b) || (wants(*a) == wants(*b) && b == taker.party_);
  });
  for (Party* party : over) {
    // The newcomer's own party furthest over its share: it is the one to yield.
    if (party == taker.party_ && !own) return false;
    THolder* victim = nullptr;
    for (THolder* candidate : party->holders) {
      if (candidate == &taker || candidate->busy_ || !candidate->evict_ ||
          candidate->held_[resource] == 0)
        continue;
      if (!victim || candidate->held_[resource] > victim->held_[resource]) victim = candidate;
    }
    if (!victim) continue;
    for (TResource r = 0; r < totals_.size(); ++r) {
      in_use_[r] -= victim->held_[r];
      party->held[r] -= victim->held_[r];
      victim->held_[r] = 0;
    }
    victim->evicted_ = true;
    given_.notify_all();
    party->holders.erase(victim->place_);
    victim->evict_();
    return true;
  }
  return false;
}

void TFairShares::GiveLocked(THolder& holder, TResource resource, uint64_t amount) {
  if (holder.evicted_ || amount == 0) return;
  in_use_[resource] -= amount;
  holder.party_->held[resource] -= amount;
  holder.held_[resource] -= amount;
  given_.notify_all();
}

void TFairShares::Leave(THolder& holder) noexcept {
  std::lock_guard lock(mutex_);
  Party& party = *holder.party_;
  if (!holder.evicted_) {
    for (TResource r = 0; r < totals_.size(); ++r) GiveLocked(holder, r, holder.held_[r]);
    party.holders.erase(holder.place_);
  }
  if (--party.members == 0) parties_.erase(holder.party_name_);
}

TFairShares::TLease& TFairShares::TLease::operator=(TLease&& other) noexcept {
  if (this != &other) {
    Release();
    holder_ = std::move(other.holder_);
    resource_ = other.resource_;
    amount_ = std::exchange(other.amount_, 0);
    growing_ = std::exchange(other.growing_, false);
  }
  return *this;
}

bool TFairShares::TLease::Resize(uint64_t amount) {
  if (!holder_) return amount == 0;
  if (amount == amount_) return true;
  TFairShares& shares = holder_->shares_;
  std::lock_guard lock(shares.mutex_);
  if (amount > amount_) {
    if (!shares.TakeLocked(*holder_, resource_, amount - amount_, false)) return false;
  } else {
    shares.GiveLocked(*holder_, resource_, amount_ - amount);
  }
  amount_ = amount;
  return true;
}

bool TFairShares::TLease::Grow(uint64_t amount, std::chrono::steady_clock::duration patience) {
  if (!holder_ || amount <= amount_) return Resize(amount);
  TFairShares& shares = holder_->shares_;
  const uint64_t more = amount - amount_;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::unique_lock lock(shares.mutex_);
  if (!growing_) {
    growing_ = true;
    ++shares.growers_;
  }
  // A part of the total is left to the others (requests being read, answers done), so that
  // growers alone never fill it and a party within its share still finds room. A grower takes
  // nothing from the others: an answer being written to a client that reads it would be lost
  // for one that is still being made.
  const uint64_t total = shares.totals_[resource_];
  const uint64_t reserve = total / 8;
  bool timed_out = holder_->held_[resource_] + more + reserve > total;
  while (holder_->evicted_ || shares.in_use_[resource_] + more + reserve > total) {
    // While every other grower waits, none would ever give back: this one goes on.
    if (holder_->evicted_ || timed_out || shares.stopping_ ||
        shares.growers_ - 1 <= shares.waiting_growers_)
      return false;
    ++shares.waiting_growers_;
    timed_out = shares.given_.wait_until(lock, deadline) == std::cv_status::timeout;
    --shares.waiting_growers_;
  }
  shares.TakeLocked(*holder_, resource_, more, false);
  amount_ = amount;
  return true;
}

void TFairShares::TLease::Release() noexcept {
  if (!holder_) return;
  if (amount_ > 0 || growing_) {
    TFairShares& shares = holder_->shares_;
    std::lock_guard lock(shares.mutex_);
    shares.GiveLocked(*holder_, resource_, amount_);
    if (std::exchange(growing_, false)) {
      --shares.growers_;
      shares.given_.notify_all();
    }
  }
  amount_ = 0;
  holder_.reset();
}

}  // namespace parlevo
