// How many requests may send mail at once. A send can take a minute (a mail server that never
// greets or stalls after the message), and the request waiting for it holds a worker of the HTTP
// front; the bound keeps the other workers for the rest of administration. A request beyond it
// waits for a turn for a while; when the waiting room is full or its wait runs out it is refused
// before it did anything, and its caller may send it again later.
//
// Turns are a resource shared between client parties (fair_shares.h; a turn is held only by a
// running handler, which is never taken from): a free turn goes to the waiting request of the
// party that holds the fewest, the longest waiting of equals; and when the waiting
// room is full, a newcomer takes the place of the latest waiter of the party that holds the most
// turns and places, if that party holds at least two more than the newcomer's. So a party that
// floods the bound delays only itself, and one that sends now and then keeps its share.
//
// Thread safety: Enter may be called from any thread at once; a TTurn is released by the thread
// that holds it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "front/fair_shares.h"

namespace parlevo {

struct TMailBoundLimits {
  // Requests sending at once.
  size_t sending = 8;
  // Requests waiting for their turn besides them; one more is refused at once.
  size_t waiting = 8;
  // The longest wait for a turn.
  std::chrono::milliseconds wait{10000};
};

class TMailBound {
 public:
  explicit TMailBound(TMailBoundLimits limits = {}) : limits_(limits), shares_({limits.sending}) {}
  TMailBound(const TMailBound&) = delete;
  TMailBound& operator=(const TMailBound&) = delete;

  // A turn to send; gives it back when it goes. *bound must outlive it.
  class TTurn {
   public:
    TTurn(TMailBound& bound, TFairShares::TLease lease)
        : bound_(&bound), lease_(std::move(lease)) {}
    TTurn(TTurn&& other) noexcept : bound_(other.bound_), lease_(std::move(other.lease_)) {
      other.bound_ = nullptr;
    }
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn();

   private:
    TMailBound* bound_;
    TFairShares::TLease lease_;
  };

  // The turn of a request of the client party `party`, at once or after waiting; none when the
  // bound refuses it, or when a newcomer of a poorer party took its place in the waiting room.
  std::optional<TTurn> Enter(const std::string& party = {});

  size_t Sending();
  size_t Waiting();

 private:
  struct TWaiter {
    std::shared_ptr<TFairShares::THolder> holder;
    std::optional<TFairShares::TLease> granted;
    bool displaced = false;
  };
  static constexpr TFairShares::TResource kTurns = 0;

  void Leave();
  // Hands free turns to the waiters, the party holding the fewest first.
  void GrantLocked();
  // Turns and places in the waiting room held by the party.
  size_t HoldingLocked(const std::string& party) const;

  const TMailBoundLimits limits_;
  TFairShares shares_;
  std::mutex mutex_;
  std::condition_variable turn_;
  // The waiting requests, the longest waiting first.
  std::list<std::shared_ptr<TWaiter>> queue_;
};

// The bound of the service's requests (the defaults above).
TMailBound& RequestMailBound();

// The client party of the request the current thread handles, for the mail bound; set by the
// HTTP front for the time of a handler. Empty outside a request.
class TRequestPartyScope {
 public:
  explicit TRequestPartyScope(std::string party);
  ~TRequestPartyScope();
  TRequestPartyScope(const TRequestPartyScope&) = delete;
  TRequestPartyScope& operator=(const TRequestPartyScope&) = delete;

 private:
  std::string previous_;
};
const std::string& RequestParty();

}  // namespace parlevo
