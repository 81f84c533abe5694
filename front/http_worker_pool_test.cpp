/*
 * Checks that Grow starts threads and never shrinks the pool, that tasks run side by side on those
 * threads, that nothing runs after stopping, and that a freed worker serves the party running the
 * fewest tasks.
 */
#include "front/http_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlevo {
namespace {

using namespace std::chrono_literals;

TEST(HttpWorkerPool, RunsTasksOnItsThreadsAndNothingAfterStopping) {
  TFairShares shares({0});
  THttpWorkerPool pool(shares, 0);
  const auto holder = shares.Join("127.0.0.1", {});
  EXPECT_EQ(pool.Grow(3), 3u);
  EXPECT_EQ(pool.Grow(2), 3u);  // never shrinks

  // Three tasks that each wait for the others can only finish when they run side by side.
  std::atomic<int> arrived{0};
  std::promise<void> all_in;
  std::shared_future<void> gate = all_in.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    pool.Post(holder, [&, finished] {
      if (++arrived == 3) all_in.set_value();
      gate.wait();
      finished->set_value();
    });
  }
  // With fewer than three tasks running at once, every task would stay at the gate and these waits
  // would time out.
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);

  pool.StopAndJoin();
  std::atomic<bool> ran{false};
  pool.Post(holder, [&] { ran = true; });
  // Every thread has been joined, so Grow(0) reports none running and the task posted after
  // stopping has no thread to run it.
  EXPECT_EQ(pool.Grow(0), 0u);
  EXPECT_FALSE(ran);
}

// A freed worker takes the queued task of the party that runs the fewest, not the oldest.
TEST(HttpWorkerPool, AFreeWorkerServesThePartyRunningTheFewest) {
  TFairShares shares({0});
  THttpWorkerPool pool(shares, 0);
  ASSERT_EQ(pool.Grow(2), 2u);
  const auto a = shares.Join("a", {});
  const auto b = shares.Join("b", {});
  std::promise<void> first_done, second_done, all_done;
  std::shared_future<void> first = first_done.get_future().share();
  std::shared_future<void> second = second_done.get_future().share();
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
      if (order.size() == 3) all_done.set_value();
    };
  };
  pool.Post(a, [&] { first.wait(); });
  pool.Post(a, [&] { second.wait(); });
  // Waits up to two seconds until a's two blocking tasks hold both workers, so the three tasks
  // below queue together and the first worker to be freed chooses among them.
  for (int i = 0; i < 1000 && shares.Held(0, "a") < 2; ++i) std::this_thread::sleep_for(2ms);
  pool.Post(a, record("a3"));
  pool.Post(b, record("b1"));
  pool.Post(a, record("a4"));
  first_done.set_value();
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  // Once a's first task ends, a runs one task and b runs none, so b1 goes first; a3 and a4 follow
  // in their order of arrival.
  EXPECT_EQ(order, (std::vector<std::string>{"b1", "a3", "a4"}));
  second_done.set_value();
  pool.StopAndJoin();  // before what the tasks wait on goes
}

}  // namespace
}  // namespace parlevo
