// The I/O side of THttpServer, shared by the listener and admission (http_server.cpp) and the
// connections (http_session.cpp).
//
// Thread safety: as marked on the members; limits and handler never change.
#pragma once

// Before Boost.Asio, whose headers use std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "front/fair_shares.h"
#include "front/http_server.h"
#include "front/http_worker_pool.h"

namespace parlevo {

class THttpSession;

// One I/O thread per io_context; a connection stays on the context it was accepted into, so its
// steps never run at the same time. The listener has the first context to itself, so that a burst
// of connections (hostile clients coming back) holds up no request. The general lane's handlers
// run on the workers, the lookup lane's on the connection's I/O thread or on workers of their
// own (see THttpLane).
struct THttpServer::Core {
  Core(THttpLimits l, THttpHandler h, THttpLaneOf lanes)
      : limits(l),
        handler(std::move(h)),
        lane_of(std::move(lanes)),
        iocs(MakeContexts(std::max(limits.io_threads, 1u) + 1)) {
    // A newcomer of the party furthest over its memory share is refused rather than cut off a
    // body or head of its own party half read.
    shares.KeepOwnParty(kMemory);
  }

  static std::vector<std::unique_ptr<boost::asio::io_context>> MakeContexts(unsigned count) {
    std::vector<std::unique_ptr<boost::asio::io_context>> made;
    for (unsigned i = 0; i < std::max(count, 1u); ++i) {
      made.push_back(std::make_unique<boost::asio::io_context>(1));
      // A context makes its poller (descriptors of its own) on first use; made here, it cannot
      // fail later for want of descriptors, when a connection is handed to it.
      boost::asio::steady_timer warm_up(*made.back());
    }
    return made;
  }

  boost::asio::io_context& ListenerContext() { return *iocs.front(); }
  // Starts the threads of the first count contexts (the listener's first) as far as the system
  // allows; returns how many run.
  size_t StartIoThreads(size_t count);
  void StopIoThreads();
  void Accept();
  void RetryAcceptLater();
  void Admit(boost::asio::ip::tcp::socket socket);
  void Forget(const std::shared_ptr<THttpSession>& session) noexcept;
  // Closes every connection; one whose request is being answered gets up to `grace` first.
  void CloseAll(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  bool OnLookupLane(const THttpRequest& request) const {
    return lane_of && lane_of(request) == THttpLane::kLookup;
  }

  // Runs fn on the listener's thread and waits for it; its exception passes to the caller.
  template <typename Fn>
  auto RunOnListener(Fn fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto done = task.get_future();
    boost::asio::post(ListenerContext(), [&task] { task(); });
    return done.get();
  }

  const THttpLimits limits;
  const THttpHandler handler;
  const THttpLaneOf lane_of;
  // The resources shared between client parties. Before the contexts and the workers: sessions
  // and tasks that their destruction frees give their leases back here.
  enum : TFairShares::TResource { kDescriptors, kMemory, kWorkers, kLookupWorkers };
  TFairShares shares{{limits.max_connections, limits.max_memory_bytes, limits.worker_threads,
                      limits.lookup_threads}};
  // Declared first: sockets and timers below need them until they are gone.
  std::vector<std::unique_ptr<boost::asio::io_context>> iocs;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  THttpWorkerPool workers{shares, kWorkers};
  THttpWorkerPool lookup_workers{shares, kLookupWorkers};
  // The contexts that take connections: those after the listener's whose thread runs. Set
  // before the listener starts.
  size_t connection_contexts = 0;

  // Listener thread only.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  boost::asio::steady_timer backoff{ListenerContext()};
  uint64_t generation = 0;
  size_t next_context = 0;

  // Touched from every I/O thread, under registry_mutex.
  std::mutex registry_mutex;
  std::set<std::shared_ptr<THttpSession>> sessions;
  std::atomic<size_t> bound{0};
  std::atomic<bool> stopping{false};
};

}  // namespace parlevo
