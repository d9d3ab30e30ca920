// The simulated chain as the explorer interface: shapes of its answers,
// refusals, the transaction page, the admin interface and the fault switch.
#include <gtest/gtest.h>

#include "chain_signing.h"
#include "e2e/service_process.h"
#include "http_helpers.h"
#include "services/chain_sim/script_address.h"

namespace {

using Json = nlohmann::ordered_json;

// The AddressAnswersHaveEsploraShapes test also pins this address's output script in hex, and
// AdminPayChecksItsRequest spells the address out again inside raw JSON, so a change here has to
// be made in those places too.
const char* const kAddr = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";

// GoogleTest builds a new fixture object for each TEST_F, so each test starts a chain process of
// its own. Payments, fee settings and faults left behind by one test cannot reach the next, which
// is why tests can expect exact counts and the default fees.
class ChainHttp : public ::testing::Test {
 protected:
  // Returns the new transaction's id, which rules out ASSERT_EQ here: the fatal assertions only
  // work in functions returning void. A refused payment is therefore recorded as a failure and the
  // function still goes on to read the reply.
  std::string pay(const std::string& address, std::int64_t value, bool confirmed) {
    Answer a = http_post(chain.port(), "/admin/pay",
                         Json{{"address", address}, {"value", value}, {"confirmed", confirmed}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["txid"];
  }
  // Fits only modes the chain accepts, since it expects a 200. The test of an unknown mode posts
  // to the admin route directly instead.
  void fault(const char* mode) {
    EXPECT_EQ(http_post(chain.port(), "/admin/fault", Json{{"mode", mode}}.dump()).status, 200);
  }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
};

// Json is ordered_json, which keeps members in the order they were parsed, so comparing this list
// checks the order of the names as well as their presence.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

TEST_F(ChainHttp, AddressAnswersHaveEsploraShapes) {
  std::string confirmed = pay(kAddr, 100'000, true);
  std::string pending = pay(kAddr, 5'000, false);

  Json info = http_get(chain.port(), std::string("/api/address/") + kAddr).json();
  EXPECT_EQ(info["address"], kAddr);
  const std::vector<std::string> stat_members{"funded_txo_count", "funded_txo_sum", "spent_txo_count", "spent_txo_sum",
                                              "tx_count"};
  EXPECT_EQ(keys(info["chain_stats"]), stat_members);
  // The two payments are counted apart: the confirmed 100,000 appears here, and the pending 5,000
  // only under mempool_stats. A funded sum of 105,000 would mean they had been mixed.
  EXPECT_EQ(info["chain_stats"]["tx_count"], 1);
  EXPECT_EQ(info["chain_stats"]["funded_txo_sum"], 100'000);
  EXPECT_EQ(info["mempool_stats"]["tx_count"], 1);

  Json utxos = http_get(chain.port(), std::string("/api/address/") + kAddr + "/utxo").json();
  // Fatal, because the checks below index both entries.
  ASSERT_EQ(utxos.size(), 2u);
  EXPECT_EQ(utxos[0]["txid"], confirmed);
  EXPECT_EQ(utxos[0]["vout"], 0);
  EXPECT_EQ(utxos[0]["value"], 100'000);
  EXPECT_EQ(keys(utxos[0]["status"]),
            (std::vector<std::string>{"confirmed", "block_height", "block_hash", "block_time"}));
  // The tip route answers with a bare number as text, hence the comparison of strings. The heights
  // agree because the confirmed payment went into the newest block and the pending one after it
  // mined nothing.
  EXPECT_EQ(std::to_string(utxos[0]["status"]["block_height"].get<int>()),
            http_get(chain.port(), "/api/blocks/tip/height").body);
  // Compares the whole object, so an unconfirmed coin must carry no block members at all, not even
  // null ones.
  EXPECT_EQ(utxos[1]["status"], Json({{"confirmed", false}}));

  Json txs = http_get(chain.port(), std::string("/api/address/") + kAddr + "/txs").json();
  ASSERT_EQ(txs.size(), 2u);
  // The order is the reverse of the coin list above: histories put the unconfirmed transaction
  // first, while /utxo gave the confirmed coin first.
  EXPECT_EQ(txs[0]["txid"], pending);
  EXPECT_EQ(txs[1]["txid"], confirmed);
  const Json& tx = txs[1];
  for (const char* m : {"txid", "version", "locktime", "vin", "vout", "size", "weight", "fee", "status"})
    EXPECT_TRUE(tx.contains(m)) << m;
  // Funding is an ordinary payment from the faucet, with a fee.
  EXPECT_TRUE(tx["vin"][0]["prevout"].is_object());
  EXPECT_EQ(tx["vin"][0]["is_coinbase"], false);
  // Four weight units make one virtual byte, so this asks for about 1 satoshi per vbyte. The
  // division rounds down: a weight of 561 would need a fee of at least 140.
  EXPECT_GE(tx["fee"].get<std::int64_t>(), tx["weight"].get<std::int64_t>() / 4);
  EXPECT_EQ(tx["vout"][0]["scriptpubkey_address"], kAddr);
  EXPECT_EQ(tx["vout"][0]["scriptpubkey"], "0014c0cebcd6c3d3ca8c75dc5ec62ebe55330ef910e2");
  EXPECT_EQ(tx["vout"][0]["value"], 100'000);
  EXPECT_EQ(tx["status"]["confirmed"], true);

  // The single-transaction route must give exactly the object found in the address history, so
  // both views have to be kept in step.
  EXPECT_EQ(http_get(chain.port(), "/api/tx/" + confirmed).json(), tx);
}

TEST_F(ChainHttp, UnusedAddressHasZeroCountsAndEmptyLists) {
  const std::string unused = "bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g";
  Json info = http_get(chain.port(), "/api/address/" + unused).json();
  EXPECT_EQ(info["chain_stats"]["tx_count"], 0);
  EXPECT_EQ(info["mempool_stats"]["tx_count"], 0);
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + unused + "/utxo").json(), Json::array());
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + unused + "/txs").json(), Json::array());
}

TEST_F(ChainHttp, RefusesWhatIsNotThere) {
  // A testnet address, a string that is no address, and a mainnet address with a wrong checksum,
  // each on a different address route.
  for (const char* path : {"/api/address/tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", "/api/address/nonsense/utxo",
                           "/api/address/bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5/txs"}) {
    Answer a = http_get(chain.port(), path);
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.body, "Invalid Bitcoin address");
  }
  // Sixty-four hex digits are a well-formed txid, so the answer is about absence and not about
  // format.
  Answer a = http_get(chain.port(), "/api/tx/" + std::string(64, 'a'));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "Transaction not found");
  EXPECT_EQ(http_get(chain.port(), "/api/nothing").status, 404);
}

TEST_F(ChainHttp, PostTxRefusesWithAReasonText) {
  Answer a = http_post(chain.port(), "/api/tx", "0200000001", "text/plain");
  EXPECT_EQ(a.status, 400);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
  // the message is left open.
  EXPECT_EQ(a.body.rfind("TX decode failed", 0), 0u) << a.body;
  a = http_post(chain.port(), "/api/tx", "hello", "text/plain");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "TX decode failed: not hexadecimal");
}

TEST_F(ChainHttp, RequestBodiesAreBounded) {
  // 2 << 20 is 2,097,152 characters. They are all hex digits and even in number, so it is the size
  // that brings the 413, not the decoding.
  Answer a = http_post(chain.port(), "/api/tx", std::string(2 << 20, '0'), "text/plain");
  EXPECT_EQ(a.status, 413);
}

TEST_F(ChainHttp, TransactionPageNamesTheTransaction) {
  std::string txid = pay(kAddr, 12'345, false);
  Answer a = http_get(chain.port(), "/tx/" + txid);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type.rfind("text/html", 0), 0u);
  EXPECT_NE(a.body.find(txid), std::string::npos);
  EXPECT_NE(a.body.find(kAddr), std::string::npos);
  // 12,345 satoshis divided by 100,000,000, written with all eight decimals.
  EXPECT_NE(a.body.find("0.00012345 BTC"), std::string::npos);
  EXPECT_NE(a.body.find("Sin confirmar"), std::string::npos);
  EXPECT_EQ(http_get(chain.port(), "/tx/" + std::string(64, 'b')).status, 404);
}

TEST_F(ChainHttp, FeesCanBeSetPartly) {
  EXPECT_EQ(http_get(chain.port(), "/api/v1/fees/recommended").json(),
            Json({{"fastestFee", 20}, {"halfHourFee", 10}, {"hourFee", 5}, {"economyFee", 2}, {"minimumFee", 1}}));
  Answer a = http_post(chain.port(), "/admin/fees", R"({"fastestFee": 12.5, "hourFee": 3})");
  EXPECT_EQ(a.status, 200);
  // Only the two members named in the request change; the other three keep their defaults.
  EXPECT_EQ(http_get(chain.port(), "/api/v1/fees/recommended").json(),
            Json({{"fastestFee", 12.5}, {"halfHourFee", 10}, {"hourFee", 3}, {"economyFee", 2}, {"minimumFee", 1}}));
  for (const char* bad : {R"({"hourFee": 0})", R"({"hourFee": "3"})", R"({"hourFee": 1e9})", "[1]", "{"})
    EXPECT_EQ(http_post(chain.port(), "/admin/fees", bad).status, 400) << bad;
}

TEST_F(ChainHttp, RefusalsCarryTheNodesReasonAndReplacementsClearTheViews) {
  const chain_signing::Key alice(1), bob(2);
  const std::string alice_addr = *services::script_address(alice.script);
  const std::string bob_addr = *services::script_address(bob.script);
  // The coin keeps a pointer to alice, so the key must outlive it.
  const chain_signing::Spendable coin{pay(alice_addr, 100'000, true), 0, 100'000, &alice};

  // Outputs equal to the inputs: no fee at all.
  Answer a =
      http_post(chain.port(), "/api/tx",
                chain_signing::hex_of(chain_signing::signed_spend({coin}, {{100'000, bob.script}})), "text/plain");
  EXPECT_EQ(a.status, 400);
  // 100,000 in less 100,000 out leaves a fee of 0. The minimum after the "<" is not pinned.
  EXPECT_EQ(a.body.rfind("min relay fee not met, 0 < ", 0), 0u) << a.body;

  const auto first = chain_signing::signed_spend({coin}, {{99'000, bob.script}});
  a = http_post(chain.port(), "/api/tx", chain_signing::hex_of(first), "text/plain");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string first_id = a.body;
  EXPECT_EQ(http_get(chain.port(), "/api/tx/" + first_id).json()["fee"], 1'000);
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + bob_addr + "/utxo").json().size(), 1u);

  // Spends the same coin again with a fee of 100,000 - 97,000 = 3,000 against the first one's
  // 1,000, so it replaces it. Its output goes back to alice, which must leave nothing in bob's
  // views.
  const auto second = chain_signing::signed_spend({coin}, {{97'000, alice.script}});
  a = http_post(chain.port(), "/api/tx", chain_signing::hex_of(second), "text/plain");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(http_get(chain.port(), "/api/tx/" + first_id).status, 404);
  EXPECT_EQ(http_get(chain.port(), "/api/tx/" + first_id + "/hex").status, 404);
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + bob_addr + "/utxo").json(), Json::array());
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + bob_addr + "/txs").json(), Json::array());
  EXPECT_EQ(http_get(chain.port(), "/api/address/" + bob_addr).json()["mempool_stats"]["tx_count"], 0);
  // a still holds the reply to the second submission, so its body is that transaction's id.
  EXPECT_EQ(http_get(chain.port(), "/api/tx/" + a.body + "/hex").body, chain_signing::hex_of(second));

  // Funding below the dust threshold of the address's type is refused too.
  a = http_post(chain.port(), "/admin/pay", Json{{"address", alice_addr}, {"value", 293}}.dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json()["error"].get<std::string>().rfind("dust", 0), 0u) << a.body;
}

TEST_F(ChainHttp, AdminPayChecksItsRequest) {
  // One defect per body: no value, no address, a fraction, zero, a testnet address, a number where
  // a boolean belongs, and text that is not JSON.
  for (const std::string bad :
       {R"({"value": 1000})", R"({"address": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"})",
        R"({"address": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", "value": 0.5})",
        R"({"address": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", "value": 0})",
        R"({"address": "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", "value": 1000})",
        R"({"address": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", "value": 1000, "confirmed": 1})", "not json"}) {
    Answer a = http_post(chain.port(), "/admin/pay", bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_TRUE(a.json()["error"].is_string()) << bad;
  }
}

TEST_F(ChainHttp, MiningConfirmsTheMempoolWithALaterTime) {
  std::string txid = pay(kAddr, 1'000, false);
  Json before = http_get(chain.port(), "/admin/state").json();
  EXPECT_EQ(before["mempool"], 1);
  Json block = http_post(chain.port(), "/admin/mine", "{}").json();
  EXPECT_EQ(block["height"], before["height"].get<int>() + 1);
  // The count covers just the pending payment.
  EXPECT_EQ(block["tx_count"], 1);
  EXPECT_GT(block["time"].get<std::int64_t>(), before["recent_blocks"].back()["time"].get<std::int64_t>());
  Json tx = http_get(chain.port(), "/api/tx/" + txid).json();
  EXPECT_EQ(tx["status"]["block_time"], block["time"]);
  EXPECT_EQ(tx["status"]["block_hash"], block["hash"]);
  EXPECT_EQ(http_get(chain.port(), "/api/blocks/tip/height").body, std::to_string(block["height"].get<int>()));
}

TEST_F(ChainHttp, FaultModesAffectTheExplorerOnly) {
  const std::string path = std::string("/api/address/") + kAddr;
  fault("500");
  EXPECT_EQ(http_get(chain.port(), path).status, 500);
  // The admin routes keep answering during a fault, and that is what lets a test switch it off
  // again.
  EXPECT_EQ(http_get(chain.port(), "/admin/state").status, 200);
  fault("garbage");
  Answer a = http_get(chain.port(), path);
  EXPECT_EQ(a.status, 200);
  // With exceptions turned off, parse returns a discarded value for invalid JSON, so the garbage
  // can be checked without a throw.
  EXPECT_TRUE(Json::parse(a.body, nullptr, false).is_discarded());
  fault("none");
  EXPECT_EQ(http_get(chain.port(), path).status, 200);
  EXPECT_EQ(http_post(chain.port(), "/admin/fault", R"({"mode": "404"})").status, 400);
}

}  // namespace
