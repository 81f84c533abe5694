#include "front/fair_shares.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace parlevo {
namespace {

TEST(FairShares, PartiesAreAddressesAndIpv6Prefixes) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(ClientParty(make_address("127.0.0.5")), "127.0.0.5");
  EXPECT_EQ(ClientParty(make_address("::ffff:127.0.0.5")), "127.0.0.5");
  EXPECT_EQ(ClientParty(make_address("2001:db8:1:2:aaaa::1")), "2001:db8:1:2::/64");
  EXPECT_EQ(ClientParty(make_address("2001:db8:1:2:bbbb::9")), "2001:db8:1:2::/64");
}

// One resource of 10; "a" fills it with holders of two each, one of them busy.
class FairSharesTest : public ::testing::Test {
 protected:
  std::shared_ptr<TFairShares::THolder> Join(const std::string& party) {
    return shares_.Join(
        party, [this, party, n = joined_++] { evicted_.push_back(party + std::to_string(n)); });
  }

  TFairShares shares_{{10}};
  int joined_ = 0;
  std::vector<std::string> evicted_;
};

TEST_F(FairSharesTest, ANewcomerTakesFromThePartyFurthestOverItsShareNeverFromABusyHolder) {
  std::vector<std::shared_ptr<TFairShares::THolder>> a;
  std::vector<TFairShares::TLease> leases;
  for (int i = 0; i < 5; ++i) {
    a.push_back(Join("a"));
    leases.push_back(*shares_.Take(a.back(), 0, 2));
  }
  ASSERT_TRUE(shares_.SetBusy(*a[0], true));
  EXPECT_EQ(shares_.InUse(0), 10u);

  // "b" asks 3: a holds 10 of a share of 5; its oldest idle holder goes, then the next.
  auto b = Join("b");
  auto taken = shares_.Take(b, 0, 3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(evicted_, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(shares_.Held(0, "a"), 6u);
  EXPECT_EQ(shares_.Held(0, "b"), 3u);
  EXPECT_FALSE(shares_.SetBusy(*a[1], true));
  leases[1] = TFairShares::TLease();  // an evicted holder's lease gives back nothing more
  EXPECT_EQ(shares_.InUse(0), 9u);

  // Within its share (3 of 10/2), b grows without taking; a party over its share that asks
  // more takes from itself.
  ASSERT_TRUE(taken->Resize(4));
  EXPECT_EQ(evicted_.size(), 2u);
  auto more = shares_.Take(a[3], 0, 1);
  ASSERT_TRUE(more);
  EXPECT_EQ(evicted_.back(), "a4");
  EXPECT_EQ(shares_.Held(0, "a"), 5u);

  // A third party: a and b are both over the share of 10/3, a furthest.
  auto c = Join("c");
  auto for_c = shares_.Take(c, 0, 2);
  ASSERT_TRUE(for_c);
  EXPECT_EQ(evicted_.back(), "a3");
  EXPECT_EQ(shares_.Held(0, "b"), 4u);
  // Only busy holders are over the share: the next one is refused, taking nothing.
  ASSERT_TRUE(shares_.SetBusy(*b, true));
  auto d = Join("d");
  EXPECT_FALSE(shares_.Take(d, 0, 3));
  EXPECT_EQ(shares_.Held(0, "a"), 2u);
  EXPECT_EQ(evicted_.size(), 4u);

  // What must be kept is charged beyond the total.
  TFairShares::TLease forced = shares_.Force(d, 0, 5);
  EXPECT_EQ(shares_.InUse(0), 13u);
  forced = TFairShares::TLease();
  for_c.reset();
  EXPECT_EQ(shares_.InUse(0), 6u);
  EXPECT_EQ(shares_.Held(0, "c"), 0u);
}

// Busy holders give nothing, so a growing lease waits for what others give back, or goes on
// without growing: after its patience, while stopping, and when no other grower could give.
TEST_F(FairSharesTest, AGrowingLeaseWaitsForRoomWhileAnotherGrowerRuns) {
  using std::chrono::minutes;
  // Growers run their handlers: busy too.
  const auto a = Join("a"), g = Join("g"), h = Join("h");
  for (const auto& holder : {a, g, h}) ASSERT_TRUE(shares_.SetBusy(*holder, true));
  TFairShares::TLease held = *shares_.Take(a, 0, 4);
  TFairShares::TLease first = shares_.Force(g, 0, 0);
  TFairShares::TLease second = shares_.Force(h, 0, 0);
  // An eighth of the total (one of ten) stays free for the others.
  EXPECT_TRUE(first.Grow(5, minutes(1)));

  auto grown = std::async(std::launch::async, [&] { return second.Grow(3, minutes(1)); });
  ASSERT_TRUE(held.Resize(1));
  EXPECT_TRUE(grown.get());
  EXPECT_EQ(shares_.InUse(0), 9u);

  EXPECT_FALSE(second.Grow(5, std::chrono::milliseconds(1)));
  grown = std::async(std::launch::async, [&] { return second.Grow(5, minutes(1)); });
  shares_.SetStopping(true);
  EXPECT_FALSE(grown.get());
  shares_.SetStopping(false);
  EXPECT_EQ(second.Amount(), 3u);

  first.Release();
  EXPECT_FALSE(second.Grow(9, minutes(1)));
  EXPECT_EQ(shares_.InUse(0), 4u);
  EXPECT_TRUE(evicted_.empty());
}

}  // namespace
}  // namespace parlevo
