// The coins of an address read from its whole history: against the simulated
// chain's own list of coins (an address paid, spending, spent from in the
// mempool, paid back change), through the backend's answer, and for items an
// upstream may write wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "chain_signing.h"
#include "e2e/service_process.h"
#include "http_helpers.h"
#include "services/backend/history_coins.h"
#include "services/backend/upstream.h"
#include "services/chain_sim/script_address.h"

namespace {

using Json = nlohmann::ordered_json;

std::string address_of(const chain_signing::Key& key) { return *services::script_address(key.script); }

// The coins, ordered by outpoint: the upstream's own order is its own.
Json by_outpoint(Json coins) {
  std::vector<Json> list(coins.begin(), coins.end());
  std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return std::make_pair(a["txid"].get<std::string>(), a["vout"].get<int>()) <
           std::make_pair(b["txid"].get<std::string>(), b["vout"].get<int>());
  });
  return Json(list);
}

TEST(HistoryCoins, AreTheChainsOwnCoinsThroughTheBackend) {
  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  ServiceProcess backend{WALLET_BACKEND_EXE, {"--port", "0", "--upstream", chain.url() + "/api"}};
  const chain_signing::Key ours(7), theirs(8);
  const std::string address = address_of(ours);
  const auto pay = [&](std::int64_t value, bool confirmed) {
    const Answer a = http_post(chain.port(), "/admin/pay",
                               Json{{"address", address}, {"value", value}, {"confirmed", confirmed}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  };
  const auto coins_on_chain = [&] { return http_get(chain.port(), "/api/address/" + address + "/utxo").json(); };
  const auto report = [&] {
    const Answer a = http_post(backend.port(), "/wallet/api/?action=addresses", Json{{"addresses", {address}}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["addresses"][address];
  };

  pay(100'000, true);
  pay(50'000, true);
  pay(7'000, false);
  // One confirmed coin spent in the mempool: part to someone else, the rest
  // back to the same address.
  const Json before = coins_on_chain();
  ASSERT_EQ(before.size(), 3u);
  const Json& spent = before[0];
  const chain_signing::Spendable coin{spent["txid"], spent["vout"], spent["value"], &ours};
  const auto tx =
      chain_signing::signed_spend({coin}, {{30'000, theirs.script}, {coin.value - 30'000 - 1'000, ours.script}});
  const Answer sent = http_post(chain.port(), "/api/tx", chain_signing::hex_of(tx));
  ASSERT_EQ(sent.status, 200) << sent.body;

  const Json on_chain = coins_on_chain();
  ASSERT_EQ(on_chain.size(), 3u) << "two left of the three, and the change";
  const Json answered = report();
  EXPECT_EQ(answered["txs"].size(), 4u);
  EXPECT_EQ(by_outpoint(answered["utxos"]), by_outpoint(on_chain));
}

// A history whose items the coins are read from, newest first.
std::string item(const std::string& txid, const std::string& ins, const std::string& outs, bool confirmed) {
  return R"({"txid":")" + txid + R"(","vin":)" + ins + R"(,"vout":)" + outs + R"(,"status":{"confirmed":)" +
         (confirmed ? "true" : "false") + "}}";
}

services::TxList history(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
  return services::read_tx_list(text + "]");
}

TEST(HistoryCoins, ReadFromItemsOrRefusedWhenAnItemIsNotOne) {
  const std::string ours = "0014" + std::string(40, '1'), other = "0014" + std::string(40, '2');
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  const std::string coinbase = R"([{"txid":")" + std::string(64, '0') + R"(","vout":4294967295,"is_coinbase":true}])";
  const std::string from_elsewhere = R"([{"txid":")" + d + R"(","vout":1}])";
  // a (a coinbase) pays us twice; b spends a:1 and pays us change at vout 1;
  // c, unconfirmed, pays someone else from elsewhere.
  const services::TxList list = history({
      item(c, from_elsewhere, R"([{"scriptpubkey":")" + other + R"(","value":5}])", false),
      item(b, R"([{"txid":")" + a + R"(","vout":1}])",
           R"([{"scriptpubkey":")" + other + R"(","value":600},{"scriptpubkey":")" + ours + R"(","value":300}])", true),
      item(a, coinbase,
           R"([{"scriptpubkey":")" + ours + R"(","value":1000},{"scriptpubkey":")" + ours + R"(","value":900}])", true),
  });
  EXPECT_EQ(Json::parse(services::coins_of_history(list, ours)),
            Json::parse(R"([{"txid":")" + a + R"(","vout":0,"status":{"confirmed":true},"value":1000},)" +
                        R"({"txid":")" + b + R"(","vout":1,"status":{"confirmed":true},"value":300}])"));
  // Read for the other script, the same history gives b:0 and c:0, c's with
  // its unconfirmed status.
  EXPECT_EQ(Json::parse(services::coins_of_history(list, other)),
            Json::parse(R"([{"txid":")" + b + R"(","vout":0,"status":{"confirmed":true},"value":600},)" +
                        R"({"txid":")" + c + R"(","vout":0,"status":{"confirmed":false},"value":5}])"));
  EXPECT_EQ(services::coins_of_history({}, ours), "[]");
  services::TxList twice = list;
  twice.push_back(list.back());
  EXPECT_EQ(services::coins_of_history(twice, ours), services::coins_of_history(list, ours)) << "a listed twice";

  const std::string out = R"([{"scriptpubkey":")" + ours + R"(","value":1}])";
  for (const std::string& wrong : {
           item(a, "{}", out, true),                                            // inputs not a list
           item(a, from_elsewhere, "{}", true),                                 // outputs not a list
           R"({"txid":")" + a + R"(","vout":[],"status":{"confirmed":true}})",  // no inputs
           item(a, R"([{"txid":")" + d + R"("}])", out, true),                  // input without its index
           item(a, R"([{"txid":")" + d + R"(","vout":-1}])", out, true),        // a negative index
           item(a, from_elsewhere, R"([{"value":1}])", true),                   // output without its script
           item(a, from_elsewhere, R"([{"scriptpubkey":")" + ours + R"(","value":1.5}])", true),
           item(a, from_elsewhere, R"([{"scriptpubkey":")" + ours + R"(","value":-1}])", true),
           item(a, from_elsewhere, "[7]", true),
       }) {
    EXPECT_THROW(services::coins_of_history(history({wrong}), ours), services::UpstreamError) << wrong;
  }
}

}  // namespace
