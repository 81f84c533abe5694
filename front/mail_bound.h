// How many requests may send mail at once. A send can take a minute (a mail server that never
// greets or stalls after the message), and the request waiting for it holds a worker of the HTTP
// front; the bound keeps the other workers for the rest of administration. A request beyond it
// waits for a turn for a while; when the waiting room is full or its wait runs out it is refused
// before it did anything, and its caller may send it again later.
//
// Turns are shared between client parties (see ClientParty): a free turn goes to the waiting
// request of the party that sends the least, the longest waiting of equals; and when the waiting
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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  explicit TMailBound(TMailBoundLimits limits = {}) : limits_(limits) {}
  TMailBound(const TMailBound&) = delete;
  TMailBound& operator=(const TMailBound&) = delete;

  // A turn to send; gives it back when it goes. *bound must outlive it.
  class TTurn {
   public:
    TTurn(TMailBound& bound, std::string party) : bound_(&bound), party_(std::move(party)) {}
    TTurn(TTurn&& other) noexcept : bound_(other.bound_), party_(std::move(other.party_)) {
      other.bound_ = nullptr;
    }
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn();

   private:
    TMailBound* bound_;
    std::string party_;
  };

  // The turn of a request of the client party `party`, at once or after waiting; none when the
  // bound refuses it, or when a newcomer of a poorer party took its place in the waiting room.
  std::optional<TTurn> Enter(const std::string& party = {});

  size_t Sending();
  size_t Waiting();

 private:
  struct TWaiter {
    std::string party;
    bool granted = false;
    bool displaced = false;
  };

  void Leave(const std::string& party);
  // Hands free turns to the waiters, the party sending the least first.
  void GrantLocked();
  // Turns and places in the waiting room held by the party.
  size_t HoldingLocked(const std::string& party) const;

  const TMailBoundLimits limits_;
  std::mutex mutex_;
  std::condition_variable turn_;
  size_t sending_ = 0;
  std::map<std::string, size_t> sending_by_party_;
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
