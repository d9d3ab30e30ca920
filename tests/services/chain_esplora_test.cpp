// The simulated chain pages histories as Esplora does and answers the
// script-hash family alike: the first answer's 50 + 25, confirmed pages of 25
// after a txid seen, the mempool list, cursors that end the list, the
// script-hash routes against the address routes, and the rate-limit fault.
#include <gtest/gtest.h>

#include <algorithm>

#include "bitcoin/address.h"
#include "bitcoin/hash.h"
#include "e2e/service_process.h"
#include "http_helpers.h"

namespace {

using Json = nlohmann::ordered_json;

const char* const kAddr = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";

std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& t : list) out.push_back(t["txid"]);
  return out;
}

class ChainEsplora : public ::testing::Test {
 protected:
  std::string pay(std::int64_t value, bool confirmed) {
    Answer a = http_post(chain.port(), "/admin/pay",
                         Json{{"address", kAddr}, {"value", value}, {"confirmed", confirmed}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["txid"];
  }
  Json get(const std::string& path) {
    Answer a = http_get(chain.port(), "/api" + path);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    return a.json();
  }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
};

// The script hash Esplora takes: SHA-256 of the output script, hex in the
// hash's natural byte order.
std::string script_hash(const std::string& address) {
  const auto h = bitcoin::sha256(bitcoin::address_to_script(address));
  return bitcoin::to_hex(bitcoin::Bytes(h.begin(), h.end()));
}

TEST_F(ChainEsplora, HistoriesArePagedAsEsploraPagesThem) {
  std::vector<std::string> confirmed, pending;  // oldest first
  for (int i = 0; i < 60; ++i) confirmed.push_back(pay(1'000 + i, true));
  for (int i = 0; i < 55; ++i) pending.push_back(pay(2'000 + i, false));
  std::reverse(confirmed.begin(), confirmed.end());  // newest first, as listed
  std::reverse(pending.begin(), pending.end());
  const auto part = [](const std::vector<std::string>& v, std::size_t from, std::size_t n) {
    return std::vector<std::string>(v.begin() + from, v.begin() + std::min(v.size(), from + n));
  };
  const std::string base = std::string("/address/") + kAddr;

  // The first answer: 50 unconfirmed, then the newest 25 confirmed.
  std::vector<std::string> first = part(pending, 0, 50);
  for (const auto& id : part(confirmed, 0, 25)) first.push_back(id);
  EXPECT_EQ(ids(get(base + "/txs")), first);
  EXPECT_EQ(ids(get(base + "/txs/mempool")), part(pending, 0, 50));
  EXPECT_EQ(ids(get(base + "/txs/chain")), part(confirmed, 0, 25));
  EXPECT_EQ(ids(get(base + "/txs/chain/" + confirmed[24])), part(confirmed, 25, 25));
  EXPECT_EQ(ids(get(base + "/txs/chain/" + confirmed[49])), part(confirmed, 50, 25));
  EXPECT_EQ(ids(get(base + "/txs/chain/" + confirmed[59])), std::vector<std::string>{});
  // Any confirmed one is a cursor, written in either case.
  std::string upper = confirmed[6];
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(ids(get(base + "/txs/chain/" + upper)), part(confirmed, 7, 25));

  // Cursors the confirmed list does not hold: Esplora skips until it meets
  // the cursor, so the list simply ends. Only a cursor that is not a txid is
  // refused.
  const struct {
    std::string cursor;
    int status;
    const char* body;
  } cursors[] = {
      {pending[0], 200, "[]"},  // unconfirmed
      {std::string(64, 'a'), 200, "[]"},
      {"abc", 400, "Invalid txid"},
  };
  for (const auto& c : cursors) {
    Answer a = http_get(chain.port(), "/api" + base + "/txs/chain/" + c.cursor);
    EXPECT_EQ(a.status, c.status) << c.cursor;
    EXPECT_EQ(a.body, c.body) << c.cursor;
  }
}

TEST_F(ChainEsplora, ScriptHashRoutesAgreeWithAddressRoutes) {
  std::vector<std::string> confirmed;
  for (int i = 0; i < 30; ++i) confirmed.push_back(pay(3'000 + i, true));
  pay(9'000, false);
  const std::string hash = script_hash(kAddr);
  EXPECT_EQ(hash, "8a0774acb07f01dbe5b328d15fdf8eaab23f689a398fb34650f1396123164f6e");
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& h : {hash, upper}) {
    const std::string by_address = std::string("/address/") + kAddr, by_hash = "/scripthash/" + h;
    Json info = get(by_hash);
    EXPECT_EQ(info["scripthash"], h);
    Json address_info = get(by_address);
    EXPECT_EQ(info["chain_stats"], address_info["chain_stats"]);
    EXPECT_EQ(info["mempool_stats"], address_info["mempool_stats"]);
    for (const std::string& tail :
         std::vector<std::string>{"/utxo", "/txs", "/txs/mempool", "/txs/chain", "/txs/chain/" + confirmed[10]}) {
      SCOPED_TRACE(tail);
      EXPECT_EQ(get(by_hash + tail), get(by_address + tail));
    }
  }
  // A script the chain has never seen: no transactions, as for an unused address.
  const std::string unseen = script_hash("bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g");
  EXPECT_EQ(get("/scripthash/" + unseen)["chain_stats"]["tx_count"], 0);
  for (const char* tail : {"/utxo", "/txs", "/txs/mempool", "/txs/chain"})
    EXPECT_EQ(get("/scripthash/" + unseen + tail), Json::array()) << tail;
  EXPECT_EQ(get("/scripthash/" + unseen + "/txs/chain/" + confirmed[0]), Json::array());
  for (const std::string& bad : std::vector<std::string>{"abcd", std::string(63, 'a'), std::string(64, 'g')}) {
    Answer a = http_get(chain.port(), "/api/scripthash/" + bad + "/utxo");
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.body, "Invalid scripthash");
  }
}

TEST_F(ChainEsplora, RateLimitFaultRefusesTheNextRequestsWithRetryAfter) {
  const std::string path = std::string("/api/address/") + kAddr;
  Answer set = http_post(chain.port(), "/admin/fault", R"({"mode": "429", "count": 2, "retry_after": 7})");
  ASSERT_EQ(set.status, 200) << set.body;
  httplib::Client cli("127.0.0.1", chain.port());
  for (int i = 0; i < 2; ++i) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(res->get_header_value("Retry-After"), "7");
  }
  EXPECT_EQ(http_get(chain.port(), path).status, 200);
  EXPECT_EQ(http_get(chain.port(), "/admin/state").json()["height"].is_number(), true);  // admin never refused
  for (const char* bad : {R"({"mode": "429", "count": 0})", R"({"mode": "429", "count": -1})",
                          R"({"mode": "429", "retry_after": "1"})", R"({"mode": "429", "retry_after": 100000})"})
    EXPECT_EQ(http_post(chain.port(), "/admin/fault", bad).status, 400) << bad;
}

}  // namespace
