// The accountant of the front's scarce resources, shared between client parties (an IPv4
// address; an IPv6 /64). Each resource has a total; what each party holds of it is charged
// through leases that give it back when they go. A party's fair share of a resource is its total
// divided among the parties holding some of it. When a resource is full, a newcomer takes from
// the party furthest over its share: one of that party's holders (a connection, with everything
// it holds) is evicted, unless it is busy (its handler runs). Only when no party over its share
// has a holder to give is the newcomer refused. So a party that stays within its share is never
// refused, whatever the others hold.
//
// Thread safety: every member may be called from any thread. An eviction callback runs with the
// accountant's lock held: it must only hand the eviction on (post a close) and never call back.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parlevo {

// The party of a client address: an IPv4 address (also one mapped into IPv6) on its own, an IPv6
// address by its /64, which one host usually has to itself.
std::string ClientParty(const boost::asio::ip::address& address);

class TFairShares {
 public:
  using TResource = size_t;

  // One total per resource; the resource is its index.
  explicit TFairShares(std::vector<uint64_t> totals);
  TFairShares(const TFairShares&) = delete;
  TFairShares& operator=(const TFairShares&) = delete;

  class THolder;
  class TLease;

  // A holder of the party: what is taken from a party is taken a holder at a time. evict is
  // called at most once, when the holder's leases were taken back for a newcomer; an empty one
  // makes a holder that is never taken from. The holder must not outlive the accountant.
  std::shared_ptr<THolder> Join(std::string party, std::function<void()> evict);

  // Charges amount of the resource to the holder, taking from parties over their share while
  // the resource is full; none when there is not room enough that way (what was taken on the
  // way stays taken), or when the holder was evicted.
  std::optional<TLease> Take(const std::shared_ptr<THolder>& holder, TResource resource,
                             uint64_t amount);
  // The same, but charged even beyond the total when no party over its share has more to give:
  // for what is there already and must be kept (an answer whose handler ran). An evicted holder
  // gets a lease of nothing that cannot grow.
  TLease Force(const std::shared_ptr<THolder>& holder, TResource resource, uint64_t amount);

  // A busy holder is never evicted (its handler runs). False, marking nothing, when it was
  // evicted already.
  bool SetBusy(THolder& holder, bool busy);

  // For a resource whose holders lose work when evicted (a body half read), a newcomer of the
  // party furthest over its share is refused rather than take from its own party's holders; Force
  // takes from them all the same.
  void KeepOwnParty(TResource resource);

  // While stopping, no lease waits to grow (see TLease::Grow); those waiting go on at once.
  void SetStopping(bool stopping);

  // The totals may change while leases are held (the bound follows the descriptor limit); what
  // is held beyond a lowered total is taken back as newcomers arrive.
  void SetTotal(TResource resource, uint64_t total);
  uint64_t Total(TResource resource) const;
  uint64_t InUse(TResource resource) const;
  uint64_t Held(TResource resource, const std::string& party) const;

 private:
  struct Party {
    std::vector<uint64_t> held;
    // Its holders that may still be evicted or give leases back, the oldest first.
    std::list<THolder*> holders;
    // Its holders in all, evicted ones included: the party is forgotten when none is left.
    size_t members = 0;
  };

  bool TakeLocked(THolder& holder, TResource resource, uint64_t amount, bool force);
  bool EvictOneLocked(const THolder& taker, TResource resource, uint64_t amount, bool own);
  void GiveLocked(THolder& holder, TResource resource, uint64_t amount);
  void Leave(THolder& holder) noexcept;

  mutable std::mutex mutex_;
  // Notified whenever something is given back or a total raised: a growing lease may fit now.
  std::condition_variable given_;
  bool stopping_ = false;
  // Leases that grew (see TLease::Grow) and are not given back, and how many of them wait.
  size_t growers_ = 0;
  size_t waiting_growers_ = 0;
  std::vector<uint64_t> totals_;
  std::vector<uint64_t> in_use_;
  std::vector<bool> keep_own_;
  std::unordered_map<std::string, Party> parties_;
};

class TFairShares::THolder {
 public:
  ~THolder() { shares_.Leave(*this); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;
  const std::string& PartyName() const { return party_name_; }

 private:
  friend class TFairShares;
  THolder(TFairShares& shares, std::string party, std::function<void()> evict)
      : shares_(shares), party_name_(std::move(party)), evict_(std::move(evict)) {}

  TFairShares& shares_;
  const std::string party_name_;
  std::function<void()> evict_;
  // Guarded by the accountant's mutex.
  Party* party_ = nullptr;
  std::list<THolder*>::iterator place_;
  std::vector<uint64_t> held_;
  bool busy_ = false;
  bool evicted_ = false;
};

// An amount of one resource charged to a holder; given back when the lease goes, unless its
// holder was evicted (which gave back everything at once). Used by one thread at a time.
class TFairShares::TLease {
 public:
  TLease() = default;
  ~TLease() { Release(); }
  TLease(TLease&& other) noexcept
      : holder_(std::move(other.holder_)),
        resource_(other.resource_),
        amount_(std::exchange(other.amount_, 0)),
        growing_(std::exchange(other.growing_, false)) {}
  TLease& operator=(TLease&& other) noexcept;

  uint64_t Amount() const { return amount_; }
  // Grows or shrinks what the lease holds; growing takes as Take does and is false, changing
  // nothing, when there is no room.
  bool Resize(uint64_t amount);
  // Grows what the lease holds for something being made that cannot be undone (an answer being
  // built, charged once more as a whole when it is done): while there is no room short of an
  // eighth of the total kept for the others, waits until something is given back; it takes
  // nothing from other holders. It goes on
  // without growing (false) after patience, at once while the accountant stops, and when every
  // other growing lease waits too, so that growers never hold each other up for long; charging
  // it beyond the total instead would refuse every newcomer while the growers run.
  bool Grow(uint64_t amount, std::chrono::steady_clock::duration patience);
  void Release() noexcept;

 private:
  friend class TFairShares;
  TLease(std::shared_ptr<THolder> holder, TResource resource, uint64_t amount)
      : holder_(std::move(holder)), resource_(resource), amount_(amount) {}

  std::shared_ptr<THolder> holder_;
  TResource resource_ = 0;
  uint64_t amount_ = 0;
  bool growing_ = false;
};

}  // namespace parlevo
