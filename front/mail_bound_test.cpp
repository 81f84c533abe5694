#include "front/mail_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/front_test_support.h"

namespace parlevo {
namespace {

using namespace std::chrono_literals;

class Waiters {
 public:
  explicit Waiters(TMailBound& bound) : bound_(bound), released_(release_.get_future().share()) {}
  // Starts a request of the party that holds its turn until Release; waits until it queues
  // unless it takes another's place (that one's refusal then shows it queued).
  std::future<bool> Start(const std::string& id, const std::string& party, bool adds = true) {
    const size_t queued = bound_.Waiting() + 1;
    auto done = std::async(std::launch::async, [this, id, party] {
      auto turn = bound_.Enter(party);
      if (!turn) return false;
      {
        std::lock_guard lock(mutex_);
        order_.push_back(id);
      }
      released_.wait();
      return true;
    });
    if (adds) {
      EXPECT_TRUE(WaitUntil([&] { return bound_.Waiting() == queued; }));
    }
    return done;
  }
  void Release() { release_.set_value(); }
  std::vector<std::string> Order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  TMailBound& bound_;
  std::mutex mutex_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::vector<std::string> order_;
};

TEST(MailBound, BeyondTheBoundRequestsWaitTheirTurnInOrderOrAreRefused) {
  TMailBound bound({.sending = 2, .waiting = 2, .wait = 10s});
  std::optional<TMailBound::TTurn> first = bound.Enter("a");
  std::optional<TMailBound::TTurn> second = bound.Enter("a");
  ASSERT_TRUE(first && second);
  Waiters waiters(bound);
  waiters.Release();
  auto third = waiters.Start("3", "a");
  auto fourth = waiters.Start("4", "a");
  // The waiting room is full with the party's own requests: the next is refused at once.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(bound.Enter("a"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);

  first.reset();
  EXPECT_TRUE(third.get());
  EXPECT_TRUE(fourth.get());
  EXPECT_EQ(waiters.Order(), (std::vector<std::string>{"3", "4"}));
}

TEST(MailBound, AWaitThatRunsOutIsRefusedAndGivesUpItsPlace) {
  TMailBound bound({.sending = 1, .waiting = 1, .wait = 100ms});
  auto held = bound.Enter();
  ASSERT_TRUE(held);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(bound.Enter());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
  EXPECT_EQ(bound.Waiting(), 0u);
}

TEST(MailBound, APartyThatFloodsTheBoundDelaysOnlyItself) {
  TMailBound bound({.sending = 2, .waiting = 2, .wait = 10s});
  auto flood1 = bound.Enter("flood");
  auto flood2 = bound.Enter("flood");
  ASSERT_TRUE(flood1 && flood2);
  Waiters waiters(bound);
  auto queued1 = waiters.Start("f3", "flood");
  auto queued2 = waiters.Start("f4", "flood");
  // Another party takes the place of the flood's latest waiter, which is refused.
  auto other = waiters.Start("o1", "other", false);
  EXPECT_FALSE(queued2.get());
  // And a third party that holds nothing takes the place of the flood's other waiter.
  auto third = waiters.Start("t1", "third", false);
  EXPECT_FALSE(queued1.get());
  // Equal parties displace no one.
  EXPECT_FALSE(bound.Enter("fourth"));
  // Freed turns go to the parties holding the fewest, the longest waiting first.
  flood1.reset();
  EXPECT_TRUE(WaitUntil([&] { return !waiters.Order().empty(); }));
  flood2.reset();
  waiters.Release();
  EXPECT_TRUE(other.get());
  EXPECT_TRUE(third.get());
  EXPECT_EQ(waiters.Order(), (std::vector<std::string>{"o1", "t1"}));
  EXPECT_EQ(bound.Sending(), 0u);
}

}  // namespace
}  // namespace parlevo
