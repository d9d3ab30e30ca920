// The wallet backend as the wallet sees it, over HTTP, on top of the
// simulated chain: report shapes, fee mapping, broadcast refusals, input
// checks, and what it answers when the upstream is gone.
#include <gtest/gtest.h>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"
#include "e2e/service_process.h"
#include "http_helpers.h"

namespace {

using Json = nlohmann::ordered_json;

const char* const kUsed = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";
// No test here funds this address: the one transaction that pays it is refused, so its reports
// stay empty.
const char* const kUnused = "bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g";
const char* const kApi = "/wallet/api/";

// A well-formed transaction spending a coin no chain has: it reads as a
// transaction, and a node refuses it.
std::string unfunded_tx_hex() {
  // The input carries no signature and names a previous transaction hash made of 0x42 bytes. The
  // hex is therefore the same on each call, and the refusal comes from the missing coin rather
  // than from broken encoding.
  bitcoin::Transaction tx;
  tx.inputs.resize(1);
  tx.inputs[0].prevout.hash.fill(0x42);
  tx.outputs.push_back({5000, bitcoin::address_to_script(kUnused)});
  return bitcoin::to_hex(bitcoin::serialize(tx));
}

// Google Test builds a new fixture for each test, so payments, changed fees, faults and request
// counts never carry over from one test to the next.
class BackendHttp : public ::testing::Test {
 protected:
  // The body picks the method: with one the call is a POST, without one a GET. The wrong-method
  // test relies on this when it names an action and gives no body.
  Answer action(const std::string& name, const std::optional<Json>& body = std::nullopt) {
    std::string path = std::string(kApi) + "?action=" + name;
    return body ? http_post(backend->port(), path, body->dump()) : http_get(backend->port(), path);
  }
  // Sends the text as it stands, so a test can post what a Json value could not hold, such as
  // broken JSON or plain blanks.
  Answer action_raw(const std::string& name, const std::string& body) {
    return http_post(backend->port(), std::string(kApi) + "?action=" + name, body);
  }
  std::string pay(const std::string& address, std::int64_t value, bool confirmed) {
    return http_post(chain.port(), "/admin/pay",
                     Json{{"address", address}, {"value", value}, {"confirmed", confirmed}}.dump())
        .json()["txid"];
  }

  // The chain must be declared before the backend, whose initializer reads the chain's URL.
  // Members are destroyed in reverse order, so the backend also ends first.
  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  // The test hooks open the /admin paths that the fault and counting tests call; without the flag
  // those paths answer 404.
  std::unique_ptr<ServiceProcess> backend = std::make_unique<ServiceProcess>(
      WALLET_BACKEND_EXE, std::vector<std::string>{"--port", "0", "--upstream", chain.url() + "/api", "--test-hooks"});
};

TEST_F(BackendHttp, ReportsCarryTheExplorersItemsInRequestOrder) {
  pay(kUsed, 100'000, true);
  pay(kUsed, 2'000, false);
  // Three entries but two distinct addresses: the repeated one folds into a single report, at the
  // place where it was first named.
  Answer a = action("addresses", Json{{"addresses", {kUnused, kUsed, kUnused}}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "application/json");
  Json reports = a.json()["addresses"];
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.begin().key(), kUnused);
  // An ordered_json object compares as a sequence, so this holds the report to the order of its
  // keys as well as to their values.
  EXPECT_EQ(reports[kUnused], Json({{"used", false}, {"utxos", Json::array()}, {"txs", Json::array()}}));
  const Json& used = reports[kUsed];
  EXPECT_EQ(used["used"], true);
  // The expected items are read from the chain itself, so any field the backend dropped or altered
  // on the way would show up here.
  EXPECT_EQ(used["utxos"], http_get(chain.port(), std::string("/api/address/") + kUsed + "/utxo").json());
  EXPECT_EQ(used["txs"], http_get(chain.port(), std::string("/api/address/") + kUsed + "/txs").json());
  EXPECT_EQ(used["txs"].size(), 2u);
}

TEST_F(BackendHttp, AnAddressSeenOnlyInTheMempoolCountsAsUsed) {
  pay(kUsed, 3'000, false);
  Json report = action("addresses", Json{{"addresses", {kUsed}}}).json()["addresses"][kUsed];
  EXPECT_EQ(report["used"], true);
  EXPECT_EQ(report["utxos"][0]["status"]["confirmed"], false);
}

TEST_F(BackendHttp, AcceptsAFullBatch) {
  Json list = Json::array();
  // One hundred entries are the most a batch may hold. The bound counts entries, not distinct
  // addresses: these are only two addresses, and the 101 copies of a single one in the next test
  // are refused.
  for (int i = 0; i < 100; ++i) list.push_back(i % 2 ? kUsed : kUnused);
  EXPECT_EQ(action("addresses", Json{{"addresses", list}}).status, 200);
  EXPECT_EQ(action("addresses", Json{{"addresses", Json::array()}}).json(), Json({{"addresses", Json::object()}}));
}

TEST_F(BackendHttp, RefusesBadAddressRequests) {
  Json too_many = Json::array();
  for (int i = 0; i < 101; ++i) too_many.push_back(kUnused);
  const std::vector<std::string> bodies = {
      "not json",
      "[]",
      "{}",
      R"({"addresses": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"})",
      R"({"addresses": [42]})",
      R"({"addresses": ["bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", "nonsense"]})",
      R"({"addresses": ["tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"]})",
      R"({"addresses": ["bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu/utxo"]})",
      Json{{"addresses", too_many}}.dump(),
  };
  // One bad entry refuses the whole batch, even beside a valid address. The entry ending in
  // "/utxo" matters because addresses become part of an upstream path, where a slash would select
  // another route.
  for (const auto& body : bodies) {
    Answer a = action_raw("addresses", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_TRUE(a.json()["error"].is_string()) << body;
  }
}

TEST_F(BackendHttp, MapsTheRecommendedFees) {
  EXPECT_EQ(action("fees").json(), Json({{"fast", 20}, {"normal", 10}, {"slow", 5}, {"economy", 2}}));
  // The second reading follows the change at once, so a backend that answered from an earlier
  // estimate would fail here. The values 12.5 and 1.5 also show that fractions are not rounded.
  http_post(chain.port(), "/admin/fees", R"({"fastestFee": 12.5, "halfHourFee": 8, "hourFee": 4, "economyFee": 1.5})");
  EXPECT_EQ(action("fees").json(), Json({{"fast", 12.5}, {"normal", 8}, {"slow", 4}, {"economy", 1.5}}));
}

TEST_F(BackendHttp, BroadcastPassesTheChainsReasonOn) {
  const std::string hex = unfunded_tx_hex();
  // The chain is asked directly first, so the test compares with its actual wording instead of a
  // fixed text. A refused transaction leaves nothing behind, so the second attempt meets the same
  // chain.
  Answer chain_says = http_post(chain.port(), "/api/tx", hex, "text/plain");
  ASSERT_EQ(chain_says.status, 400);
  Answer a = action("broadcast", Json{{"hex", hex}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json(), Json({{"error", chain_says.body}}));
}

TEST_F(BackendHttp, RefusesBadBroadcastRequests) {
  // Not even a transaction: refused here, before the chain hears of it.
  for (const std::string body : {"not json", "{}", R"({"hex": 12})", R"({"hex": ""})", R"({"hex": "abc"})",
                                 R"({"hex": "zz"})", R"({"tx": "00"})", R"({"hex": "00"})",
                                 R"({"hex": "02000000000100"})"}) {
    // The last body is valid hex that stops too early: four version bytes, the segwit marker 00
    // and flag 01, an input count of 0, then no outputs.
    Answer a = action_raw("broadcast", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_TRUE(a.json()["error"].is_string()) << body;
  }
}

TEST_F(BackendHttp, RefusesUnknownActionsAndWrongMethods) {
  EXPECT_EQ(action("balance").status, 400);
  EXPECT_EQ(http_get(backend->port(), kApi).status, 400);
  EXPECT_EQ(action("addresses").status, 405);
  EXPECT_EQ(action("broadcast").status, 405);
  // Two MiB of blanks is not JSON either, so 413 instead of 400 shows that size is judged before
  // content.
  Answer big = action_raw("addresses", std::string(2 << 20, ' '));
  EXPECT_EQ(big.status, 413);
}

TEST_F(BackendHttp, AnswersBadGatewayWithoutItsUpstream) {
  EXPECT_EQ(chain.stop(), 0);
  // The transaction has to be well formed: a malformed one would get 400 from the backend's own
  // check and never need the missing upstream.
  for (Answer a : {action("addresses", Json{{"addresses", {kUsed}}}), action("fees"),
                   action("broadcast", Json{{"hex", unfunded_tx_hex()}})}) {
    EXPECT_EQ(a.status, 502);
    EXPECT_TRUE(a.json()["error"].is_string());
  }
}

TEST_F(BackendHttp, FaultSwitchCoversTheWalletApi) {
  ASSERT_EQ(http_post(backend->port(), "/admin/fault", R"({"mode": "500"})").status, 200);
  EXPECT_EQ(action("fees").status, 500);
  ASSERT_EQ(http_post(backend->port(), "/admin/fault", R"({"mode": "garbage"})").status, 200);
  Answer a = action("fees");
  EXPECT_EQ(a.status, 200);
  // Parsing with exceptions turned off yields a discarded value for bad JSON, so the test can
  // assert that the body is unreadable although the status is 200.
  EXPECT_TRUE(Json::parse(a.body, nullptr, false).is_discarded());
  // The switch still answers while a fault is set, since faults touch the wallet API and not the
  // admin paths; otherwise no test could lift one.
  ASSERT_EQ(http_post(backend->port(), "/admin/fault", R"({"mode": "none"})").status, 200);
  EXPECT_EQ(action("fees").status, 200);
}

TEST_F(BackendHttp, CountsRequestsOnTheWalletApiOnly) {
  auto count = [this](const ServiceProcess& svc) { return http_get(svc.port(), "/admin/requests").json()["requests"]; };
  EXPECT_EQ(count(*backend), 0);
  action("fees");
  action("addresses", Json{{"addresses", {kUnused}}});
  // This admin call falls between the two readings and must not count: the total stays at 2, for
  // the fees and the addresses.
  http_post(backend->port(), "/admin/fault", R"({"mode": "none"})");
  EXPECT_EQ(count(*backend), 2);
  EXPECT_EQ(count(chain), 2);  // the fee estimates and one address
}

TEST(BackendFlags, RefusesAnUnusableUpstream) {
  // Without a port line the helper throws; the process has already ended.
  EXPECT_THROW(ServiceProcess(WALLET_BACKEND_EXE, {"--port", "0", "--upstream", "ftp://x/api"}), std::runtime_error);
  // An unknown flag ends the start as well, so a mistyped option is not silently ignored.
  EXPECT_THROW(ServiceProcess(WALLET_BACKEND_EXE, {"--bogus", "1"}), std::runtime_error);
}

}  // namespace
