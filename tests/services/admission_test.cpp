// What the backend's server admits before it reads a request: connections
// per address, per network and in all, and body bytes in flight; and how it
// groups clients into networks.
#include <gtest/gtest.h>

#include "services/backend/body_budget.h"
#include "services/backend/connection_caps.h"
#include "services/backend/peer_address.h"

namespace {

TEST(PeerAddress, GroupsByNetworkAndClient) {
  struct Case {
    const char* address;
    const char* network;
    const char* client;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.0/24", "192.0.2.7"},
      {"192.0.2.255", "192.0.2.0/24", "192.0.2.255"},
      {"::ffff:192.0.2.7", "192.0.2.0/24", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1:3::/64"},
      {"::1", "::/64", "::/64"},
      {"not an address", "not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::network_of(c.address), c.network) << c.address;
    EXPECT_EQ(services::client_of(c.address), c.client) << c.address;
  }
}

TEST(PeerAddress, TakesTheLastForwardedEntry) {
  EXPECT_EQ(services::forwarded_client("203.0.113.9"), "203.0.113.9");
  // Earlier entries are whatever the client sent; the proxy appended the last.
  EXPECT_EQ(services::forwarded_client("10.0.0.1, 203.0.113.9"), "203.0.113.9");
  EXPECT_EQ(services::forwarded_client(" 2001:db8::5 "), "2001:db8::5");
  EXPECT_EQ(services::forwarded_client("203.0.113.9, unknown"), "");
  EXPECT_EQ(services::forwarded_client(""), "");
}

TEST(ConnectionCaps, CapsAddressNetworkAndTotal) {
  services::ConnectionCaps caps({2, 3, 5});
  EXPECT_TRUE(caps.try_add("10.0.0.1"));
  EXPECT_TRUE(caps.try_add("10.0.0.1"));
  EXPECT_FALSE(caps.try_add("10.0.0.1"));  // the address is full
  EXPECT_TRUE(caps.try_add("10.0.0.2"));
  EXPECT_FALSE(caps.try_add("10.0.0.3"));  // its /24 is full
  EXPECT_TRUE(caps.try_add("10.0.1.1"));   // another network
  EXPECT_TRUE(caps.try_add("10.0.2.1"));
  EXPECT_FALSE(caps.try_add("10.0.3.1"));  // the server is full
  caps.remove("10.0.0.1");
  EXPECT_TRUE(caps.try_add("10.0.0.3"));  // the place went back to the network and the total
  caps.remove("192.0.2.1");               // never added: nothing changes
  EXPECT_FALSE(caps.try_add("10.0.3.1"));
}

TEST(BodyBudget, LargeBodiesLeaveRoomForSmallOnes) {
  services::BodyBudget budget(1000, 100);
  auto small = budget.try_take(100);
  ASSERT_TRUE(small);
  auto large = budget.try_take(400);
  ASSERT_TRUE(large);
  EXPECT_FALSE(budget.try_take(101));  // large bodies hold their half already
  auto more_small = budget.try_take(100);
  EXPECT_TRUE(more_small);
  EXPECT_EQ(budget.in_use(), 600u);
  large.reset();
  EXPECT_EQ(budget.in_use(), 200u);
  auto again = budget.try_take(500);
  ASSERT_TRUE(again);
  std::vector<services::BodyBudget::Lease> rest;
  for (int i = 0; i < 3; ++i) {
    auto lease = budget.try_take(100);
    ASSERT_TRUE(lease);
    rest.push_back(std::move(*lease));
  }
  EXPECT_FALSE(budget.try_take(1));  // the whole budget is spent
  EXPECT_EQ(budget.in_use(), 1000u);
}

}  // namespace
