// Backends that share one Redis (a redis-server of the test's own, on a unix
// socket): an answer one fetched costs the other no upstream call; one
// client is held to one allowance across them; a value in Redis that is
// garbage or belongs to another key is a miss; and with Redis gone in the
// middle, both keep answering correctly, then share again once it is back.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

#include "e2e/service_process.h"
#include "esplora_standin.h"
#include "fresh_addresses.h"
#include "http_helpers.h"
#include "redis_process.h"
#include "services/backend/shared_answers.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kUsed = 1;    // addresses with three confirmed transactions
constexpr std::uint32_t kUnused = 2;  // never used

EsploraStandIn::Options upstream_options() {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t) { return tag == kUsed ? 3u : 0u; };
  return o;
}

class SharedBackends : public ::testing::Test {
 protected:
  std::unique_ptr<ServiceProcess> backend(std::vector<std::string> extra = {"--instances", "2"}) {
    std::vector<std::string> args{"--port", "0", "--upstream", upstream.root(), "--redis", redis.socket()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServiceProcess>(WALLET_BACKEND_EXE, args);
  }
  static Answer batch(const ServiceProcess& b, const std::string& body) {
    return http_post(b.port(), "/wallet/api/?action=addresses", body);
  }

  RedisProcess redis;
  EsploraStandIn upstream{upstream_options()};
};

TEST_F(SharedBackends, AWarmBatchCostsTheSecondBackendNoUpstreamCall) {
  auto a = backend(), b = backend();
  const std::string body = fresh_batch(kUsed, 0, 5);
  const Answer first = batch(*a, body);
  ASSERT_EQ(first.status, 200) << first.body;
  const int calls = upstream.total;
  EXPECT_EQ(calls, 5) << "5 first answers, each a whole history";
  const Answer second = batch(*b, body);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(upstream.total, calls) << "the second backend found every answer in Redis";
}

TEST_F(SharedBackends, OneClientHasOneAllowanceAcrossBackends) {
  // 20 lookups, growing back by one a second: two batches of 10 fresh
  // addresses, wherever they land. Told it is alone, each backend would
  // grant 20 of its own.
  const std::vector<std::string> limits{"--client-lookups", "20", "--client-lookups-per-s", "1", "--instances", "1"};
  auto a = backend(limits), b = backend(limits);
  EXPECT_EQ(batch(*a, fresh_batch(kUnused, 0, 10)).status, 200);
  EXPECT_EQ(batch(*b, fresh_batch(kUnused, 10, 10)).status, 200);
  const Answer third = batch(*a, fresh_batch(kUnused, 20, 10));
  EXPECT_EQ(third.status, 429) << "each backend alone would have granted it";
  EXPECT_EQ(batch(*b, fresh_batch(kUnused, 30, 10)).status, 429);
  EXPECT_EQ(upstream.total, 20);
}

TEST_F(SharedBackends, AValueThatIsGarbageOrAnotherKeysIsAMiss) {
  auto a = backend();
  const std::string other = fresh_address(kUsed, 99);
  ASSERT_EQ(batch(*a, fresh_batch(kUsed, 99, 1)).status, 200);
  const auto other_value = redis.command({"GET", services::shared_answer_key("/address/" + other + "/txs")});
  ASSERT_TRUE(other_value && other_value->kind == services::RedisValue::Kind::Text);

  struct Case {
    const char* what;
    std::function<std::string(const std::string& key)> value;
  };
  const std::vector<Case> cases{
      {"garbage", [](const std::string&) { return std::string("\x01\xff not a value {"); }},
      {"another key's value", [&](const std::string&) { return other_value->text; }},
      {"its own key, a value that does not parse", [](const std::string& key) { return key + "\nS\n3 x"; }},
  };
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string address = fresh_address(kUsed, i);
    auto b = backend();  // nothing kept of its own
    for (const char* tail : {"", "/utxo", "/txs"}) {
      const std::string key = "/address/" + address + tail;
      ASSERT_TRUE(redis.command({"SET", services::shared_answer_key(key), cases[i].value(key), "PX", "60000"}));
    }
    const int before = upstream.calls_for(address);
    const Answer answer = batch(*b, fresh_batch(kUsed, i, 1));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(upstream.calls_for(address) - before, 1) << "the first answer asked afresh";
    const Json report = answer.json()["addresses"][address];
    EXPECT_EQ(report["used"], true);
    EXPECT_EQ(report["txs"].size(), 3u);
  }
}

TEST_F(SharedBackends, BothGoOnAloneWhileRedisIsGoneAndShareAgainOnceBack) {
  auto a = backend(), b = backend();
  const std::string body = fresh_batch(kUsed, 200, 4);
  const Answer reference = batch(*a, body);
  ASSERT_EQ(reference.status, 200);

  redis.stop();
  for (int round = 0; round < 3; ++round) {
    for (ServiceProcess* s : {a.get(), b.get()}) {
      const auto began = std::chrono::steady_clock::now();
      const Answer answer = batch(*s, body);
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.body, reference.body);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << "no stall for want of Redis";
      const Answer fresh = batch(*s, fresh_batch(kUnused, 300 + 10 * round + (s == b.get()), 1));
      EXPECT_EQ(fresh.status, 200) << fresh.body;
    }
  }

  // Back (empty): after the breaker's cool-off, one backend's answer is the other's.
  redis.start();
  std::this_thread::sleep_for(1200ms);
  const std::string later = fresh_batch(kUsed, 400, 2);
  for (int tries = 0; tries < 2; ++tries) batch(*a, fresh_batch(kUnused, 500 + tries, 1));  // the probe
  ASSERT_EQ(batch(*a, later).status, 200);
  const int calls = upstream.total;
  EXPECT_EQ(batch(*b, later).status, 200);
  EXPECT_EQ(upstream.total, calls);
}

TEST_F(SharedBackends, RedisKilledUnderAnIdleConnectionDoesNotEndTheBackend) {
  // Started as from a shell, with SIGPIPE's default action (this process
  // ignores it, and a child would inherit that).
  struct sigaction dfl {}, saved{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  auto a = backend();
  sigaction(SIGPIPE, &saved, nullptr);

  // Each answer leaves the connections it used to Redis open and idle; the
  // next request writes on one whose other end is gone.
  const Answer before = http_get(a->port(), "/wallet/api/?action=fees");
  ASSERT_EQ(before.status, 200) << before.body;
  ASSERT_EQ(batch(*a, fresh_batch(kUnused, 600, 2)).status, 200);
  redis.stop();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->alive());
    const Answer fresh = batch(*a, fresh_batch(kUnused, 610 + i, 1));
    EXPECT_EQ(fresh.status, 200) << fresh.body;
  }
  EXPECT_TRUE(a->alive());
}

// What a stored text reads as, checked without Redis: a value is only ever
// what the upstream's answer for its own key would be.
TEST(SharedAnswerText, OnlyASoundValueOfItsOwnKeyReadsBack) {
  using services::SharedAnswers;
  const std::string address = fresh_address(kUsed, 7);
  const std::string summary_key = "/address/" + address;
  const std::string summary = SharedAnswers::encode(summary_key, services::AddressSummary{3, 1});
  const auto back = SharedAnswers::decode(summary_key, summary);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<services::AddressSummary>(*back).chain, 3);

  const std::string txid(64, 'a');
  struct Case {
    const char* what;
    std::string key, text;
  };
  const std::vector<Case> misses{
      {"another address's summary", "/address/" + fresh_address(kUsed, 8), summary},
      {"a summary read as coins", summary_key + "/utxo", summary},
      {"coins that are not a JSON list", summary_key + "/utxo", summary_key + "/utxo\nT\n{\"a\":1}"},
      {"a history item without a txid", summary_key + "/txs", summary_key + "/txs\nL\n[{\"status\":{}}]"},
      {"a transaction that does not hash to its txid", "/tx/" + txid + "/hex", "/tx/" + txid + "/hex\nT\n00"},
      {"a negative count", summary_key, summary_key + "\nS\n-1 0"},
      {"a key nothing is kept under", "/v1/fees/recommended", "/v1/fees/recommended\nT\n{}"},
      {"empty", summary_key, ""},
  };
  for (const auto& c : misses) EXPECT_FALSE(SharedAnswers::decode(c.key, c.text)) << c.what;
}

}  // namespace
