// Two backends sharing one Redis behind a real haproxy, as an operator runs
// them (haproxy_process.h): requests spread over both still cost the upstream
// one fetch per answer, each client (named by haproxy in X-Forwarded-For) has
// one allowance across both, and a backend killed outright costs no lookup.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "e2e/service_process.h"
#include "esplora_standin.h"
#include "fresh_addresses.h"
#include "haproxy_process.h"
#include "raw_http.h"
#include "redis_process.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kUsed = 1;    // addresses with three confirmed transactions
constexpr std::uint32_t kUnused = 2;  // never used

EsploraStandIn::Options upstream_options() {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t) { return tag == kUsed ? 3u : 0u; };
  return o;
}

class Balanced : public ::testing::Test {
 protected:
  Balanced() {
    for (auto& b : backends)
      b = std::make_unique<ServiceProcess>(
          WALLET_BACKEND_EXE,
          std::vector<std::string>{"--port", "0", "--upstream", upstream.root(), "--redis", redis.socket(),
                                   "--instances", "2", "--trusted-proxy", "127.0.0.1", "--client-lookups", "20",
                                   "--client-lookups-per-s", "1"});
    haproxy = std::make_unique<HaproxyProcess>(std::vector<int>{backends[0]->port(), backends[1]->port()});
  }

  // A batch through the balancer from source; status 0 when no answer came.
  RawResponse batch(const std::string& body, const char* source) {
    return ask(haproxy->port(), raw_post("/wallet/api/?action=addresses", body), source, 10s)
        .value_or(RawResponse{});
  }

  RedisProcess redis;
  EsploraStandIn upstream{upstream_options()};
  std::unique_ptr<ServiceProcess> backends[2];
  std::unique_ptr<HaproxyProcess> haproxy;
};

TEST_F(Balanced, OneFetchPerAnswerAndOneAllowancePerClientAcrossBackends) {
  // 5 used addresses cost 5 lookups (each history whole in its first
  // answer); asked again, round robin takes the
  // batch to both backends, and neither asks the upstream again.
  const std::string body = fresh_batch(kUsed, 0, 5);
  const RawResponse first = batch(body, "127.0.0.2");
  ASSERT_EQ(first.status, 200) << first.body;
  const int calls = upstream.total;
  EXPECT_EQ(calls, 5);
  for (int i = 0; i < 4; ++i) {
    const RawResponse again = batch(body, "127.0.0.2");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
  }
  EXPECT_EQ(upstream.total, calls) << "every backend found the answers in Redis";

  // 20 lookups for 127.0.0.3, wherever its batches land: two of 10, then
  // refused. The balancer named it: another address still has its own.
  EXPECT_EQ(batch(fresh_batch(kUnused, 0, 10), "127.0.0.3").status, 200);
  EXPECT_EQ(batch(fresh_batch(kUnused, 10, 10), "127.0.0.3").status, 200);
  EXPECT_EQ(batch(fresh_batch(kUnused, 20, 10), "127.0.0.3").status, 429);
  EXPECT_EQ(batch(fresh_batch(kUnused, 30, 10), "127.0.0.3").status, 429);
  EXPECT_EQ(batch(fresh_batch(kUnused, 40, 10), "127.0.0.4").status, 200);
}

TEST_F(Balanced, AKilledBackendCostsNoLookupAndLeavesTheRotation) {
  const std::string body = fresh_batch(kUsed, 100, 3);
  const RawResponse first = batch(body, "127.0.0.2");
  ASSERT_EQ(first.status, 200) << first.body;

  backends[1]->kill_now();
  // Before the health checks notice, every other request is sent to the dead
  // one: haproxy tries it again on the live one.
  for (int i = 0; i < 4; ++i) {
    const RawResponse again = batch(body, "127.0.0.2");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, first.body);
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!haproxy->down(1) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(haproxy->down(1));
  EXPECT_EQ(batch(body, "127.0.0.2").status, 200);
}

}  // namespace
