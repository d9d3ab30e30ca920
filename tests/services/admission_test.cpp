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
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1::/56", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1::/56", "2001:db8:1:2::/64"},
      // Another /64 of the same /56: another client, the same network.
      {"2001:db8:1:3::1", "2001:db8:1::/56", "2001:db8:1:3::/64"},
      {"2001:db8:1:100::1", "2001:db8:1:100::/56", "2001:db8:1:100::/64"},
      {"::1", "::/56", "::/64"},
      {"not an address", "not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::network_of(c.address), c.network) << c.address;
    EXPECT_EQ(services::client_of(c.address), c.client) << c.address;
  }
}

// The forms proxies write the client in, with or without its port; the last
// entry is the one the proxy appended, earlier ones are whatever the client
// sent. Empty: no client can be read.
TEST(PeerAddress, ReadsTheLastForwardedEntryInEveryForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"203.0.113.9:5555", "203.0.113.9"},
      {"203.0.113.9:0", "203.0.113.9"},
      {"10.0.0.1, 203.0.113.9", "203.0.113.9"},
      {"10.0.0.1:1,203.0.113.9:65535", "203.0.113.9"},
      {" 2001:db8::5 ", "2001:db8::5"},
      {"[2001:db8::5]", "2001:db8::5"},
      {"[2001:db8::5]:443", "2001:db8::5"},
      {"198.51.100.1, [2001:db8::5]:443", "2001:db8::5"},
      {"::ffff:203.0.113.9", "203.0.113.9"},
      {"[::ffff:203.0.113.9]:80", "203.0.113.9"},
      // What no client can be read from.
      {"", ""},
      {"203.0.113.9, unknown", ""},
      {"unknown", ""},
      {"203.0.113.9:", ""},
      {"203.0.113.9:65536", ""},
      {"203.0.113.9:http", ""},
      {"203.0.113.9:80:80", ""},
      {"[203.0.113.9]:80", ""},  // brackets hold IPv6 only
      {"[2001:db8::5", ""},
      {"[2001:db8::5]443", ""},
      {"[2001:db8::5]:", ""},
      {"2001:db8::5:99999", ""},
      {"203.0.113.9, ", ""},
      {"_hidden", ""},
  };
  for (const auto& [header, client] : cases) EXPECT_EQ(services::forwarded_client(header), client) << header;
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

// A trusted proxy carries many clients: its own cap, and its network's is not
// spent by it; the total still holds.
TEST(ConnectionCaps, AProxyHasItsOwnCap) {
  services::ConnectionCaps caps({1, 2, 6, 4});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(caps.try_add("10.0.0.1", true)) << i;
  EXPECT_FALSE(caps.try_add("10.0.0.1", true));
  EXPECT_TRUE(caps.try_add("10.0.0.2"));  // the proxy's /24 is still open to others
  EXPECT_TRUE(caps.try_add("10.0.0.3"));
  EXPECT_FALSE(caps.try_add("10.0.0.4"));  // now the network is full
  caps.remove("10.0.0.1", true);
  EXPECT_TRUE(caps.try_add("10.0.0.1", true));
  EXPECT_FALSE(caps.try_add("10.0.9.1"));  // the total: 4 + 2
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
