// Account synchronisation against a fake backend on 127.0.0.1 that reports
// chosen addresses of the BIP-84 test phrase's account as used: the gap scan,
// coins, the transaction table, deltas, history order and bad answers.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "wallet_core/fake_services.h"
#include "txid_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/sync.h"

namespace {

using fake::Json;
using fake::TestServer;
using wallet::AnswerError;
using wallet::Endpoints;
using wallet::HistoryEntry;
using wallet::Utxo;
using wallet::WalletState;

Json J(const char* text) { return Json::parse(text); }

const wallet::Account& account() {
  static const wallet::Account acc(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  return acc;
}

std::string A(int chain, std::uint32_t index) { return account().address(chain, index); }

// A txid made from a small number, so that tests can name transactions.
std::string T(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

Json prevout(const std::string& address, std::int64_t value) {
  Json in = Json::object();
  in["prevout"] = Json::object();
  in["prevout"]["value"] = value;
  if (!address.empty()) in["prevout"]["scriptpubkey_address"] = address;
  return in;
}
Json coinbase() { return J(R"({"prevout": null, "is_coinbase": true})"); }

Json output(const std::string& address, std::int64_t value) {
  Json out = Json::object();
  out["value"] = value;
  if (!address.empty()) out["scriptpubkey_address"] = address;
  return out;
}

Json status(bool confirmed, std::optional<std::int64_t> time) {
  Json s = Json::object();
  s["confirmed"] = confirmed;
  if (time) s["block_time"] = *time;
  return s;
}

Json tx(int id, Json vin, Json vout, bool confirmed, std::optional<std::int64_t> time) {
  Json t = Json::object();
  t["txid"] = T(id);
  t["vin"] = std::move(vin);
  t["vout"] = std::move(vout);
  t["status"] = status(confirmed, time);
  return t;
}

Json coin(int id, std::uint32_t vout, std::int64_t value, bool confirmed) {
  Json c = Json::object();
  c["txid"] = T(id);
  c["vout"] = vout;
  c["value"] = value;
  c["status"] = status(confirmed, confirmed ? std::optional<std::int64_t>(1700000000) : std::nullopt);
  return c;
}

Json used(Json utxos = Json::array(), Json txs = Json::array()) {
  Json r = Json::object();
  r["used"] = true;
  r["utxos"] = std::move(utxos);
  r["txs"] = std::move(txs);
  return r;
}

Endpoints endpoints(const TestServer& backend, const std::string& esplora) {
  return fake::endpoints(backend.url("/wallet/api/"), esplora);
}

// One synchronisation, one batch at a time, against a fresh backend (and an
// explorer that must stay unasked) serving reports.
struct SyncRun {
  WalletState st;
  std::vector<std::vector<std::string>> batches;  // the addresses of each request
  std::size_t explorer_requests = 0;
};

SyncRun run_sync(const fake::Reports& reports) {
  TestServer backend, explorer;
  fake::serve_backend(backend, std::make_shared<const fake::Reports>(reports));
  fake::serve_explorer(explorer, std::make_shared<const fake::Reports>(reports));
  backend.start();
  explorer.start();
  SyncRun run;
  const Endpoints ep = endpoints(backend, explorer.url("/api"));
  run.st =
      wallet::sync(account(), [&](const std::vector<std::string>& batch) { return wallet::fetch_addrs(batch, ep); });
  for (const auto& seen : backend.seen()) {
    EXPECT_EQ(seen.action, "addresses");
    run.batches.push_back(Json::parse(seen.body).at("addresses").get<std::vector<std::string>>());
  }
  run.explorer_requests = explorer.seen().size();
  return run;
}

// ------------------------------------------------------------------ gap scan

TEST(Sync, GapLimitScan) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::uint32_t>> used;
    int batches0, batches1;  // batches scanned on each chain
    std::uint32_t next0, next1;
  } cases[] = {
      {"nothing used", {}, 1, 1, 0, 0},
      {"receive 0", {{0, 0}}, 2, 1, 1, 0},
      {"receive 19", {{0, 19}}, 2, 1, 20, 0},
      {"receives 10 and 25", {{0, 10}, {0, 25}}, 3, 1, 26, 0},
      {"receives 0 and 39", {{0, 0}, {0, 39}}, 3, 1, 40, 0},
      {"first batch empty ends the chain", {{0, 25}, {1, 30}}, 1, 1, 0, 0},
      {"both chains", {{0, 5}, {1, 0}, {1, 20}}, 2, 3, 6, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reports reports;
    for (const auto& [chain, index] : c.used) reports[A(chain, index)] = used();
    const SyncRun run = run_sync(reports);

    // One request per batch, 20 addresses in index order, chain 0 first.
    std::vector<std::vector<std::string>> expected;
    for (int chain : {0, 1})
      for (int b = 0; b < (chain == 0 ? c.batches0 : c.batches1); ++b) {
        expected.emplace_back();
        for (std::uint32_t i = 20 * b; i < 20u * b + 20; ++i) expected.back().push_back(A(chain, i));
      }
    EXPECT_EQ(run.batches, expected);

    std::map<std::string, std::pair<wallet::Chain, std::uint32_t>> addrs;
    for (wallet::Chain chain : {wallet::RECEIVE, wallet::CHANGE})
      for (std::uint32_t i = 0; i < 20u * (chain == wallet::RECEIVE ? c.batches0 : c.batches1); ++i)
        addrs[A(chain, i)] = {chain, i};
    EXPECT_EQ(run.st.addrs, addrs);
    EXPECT_EQ(run.st.next,
              (std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, c.next0}, {wallet::CHANGE, c.next1}}));
    EXPECT_TRUE(run.st.utxos.empty());
    EXPECT_TRUE(run.st.txs.empty());
    EXPECT_EQ(run.explorer_requests, 0u);
  }
}

// ------------------------------------------------- coins, deltas and history

// A small wallet's life: funded from outside, a coinbase, a payment to itself,
// a payment to one of its own addresses beyond the scanned range, an input
// without an address.
fake::Reports life() {
  const std::string R0 = A(0, 0), R1 = A(0, 1), C0 = A(1, 0), BEYOND = A(0, 45);
  const std::string OUT = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
  Json t1 =
      tx(1, Json::array({prevout(OUT, 100000)}), Json::array({output(R0, 60000), output(OUT, 39000)}), true, 1000);
  Json t2 = tx(2, Json::array({coinbase()}), Json::array({output(R1, 5000), output("", 0)}), true, 2000);
  Json t3 = tx(3, Json::array({prevout(R0, 60000)}), Json::array({output(R1, 30000), output(C0, 29000)}), true, 3000);
  Json t4 = tx(4, Json::array({prevout(R1, 30000)}), Json::array({output(BEYOND, 20000), output(C0, 9500)}), false,
               std::nullopt);
  Json t5 = tx(5, Json::array({prevout("", 777)}), Json::array({output(R1, 100)}), false, std::nullopt);
  // Esplora states each fee; the wallet keeps it only where it paid it. t4
  // comes from a source that leaves it out.
  t1["fee"] = 1000;
  t2["fee"] = 0;
  t3["fee"] = 1000;
  t5["fee"] = 50;
  fake::Reports r;
  r[R0] = used(Json::array(), Json::array({t1, t3}));
  r[R1] = used(Json::array({coin(5, 0, 100, false), coin(2, 0, 5000, true)}), Json::array({t2, t3, t4, t5}));
  r[C0] = used(Json::array({coin(3, 1, 29000, true), coin(4, 1, 9500, false)}), Json::array({t3, t4}));
  return r;
}

TEST(Sync, CoinsDeltasAndHistory) {
  const SyncRun run = run_sync(life());
  const WalletState& st = run.st;
  EXPECT_EQ(st.next, (std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 2}, {wallet::CHANGE, 1}}));
  EXPECT_EQ(st.addrs.size(), 80u);  // 0-39 on each chain: receive 45 not examined
  EXPECT_FALSE(st.addrs.contains(A(0, 45)));

  // Chain 0 before chain 1, by index, each address's coins in report order.
  EXPECT_EQ(st.utxos, (std::vector<Utxo>{{as_txid(T(5)), 0, 100, wallet::RECEIVE, 1, false},
                                         {as_txid(T(2)), 0, 5000, wallet::RECEIVE, 1, true},
                                         {as_txid(T(3)), 1, 29000, wallet::CHANGE, 0, true},
                                         {as_txid(T(4)), 1, 9500, wallet::CHANGE, 0, false}}));

  // Table order T1 T3 T2 T4 T5; unconfirmed first in table order, then newest.
  EXPECT_EQ(st.txs,
            (std::vector<HistoryEntry>{
                {as_txid(T(4)), 9500 - 30000, false, std::nullopt,
                 std::nullopt},                                           // 20000 to index 45 is paid out; fee unknown
                {as_txid(T(5)), 100, false, std::nullopt, std::nullopt},  // the address-less input counts nothing
                {as_txid(T(3)), -1000, true, 3000, 1000},                 // all inside: minus the fee, which is ours
                {as_txid(T(2)), 5000, true, 2000, std::nullopt},          // coinbase: nothing spent
                {as_txid(T(1)), 60000, true, 1000, std::nullopt},         // the sender's fee is not ours
            }));
}

// The explorer builds the same reports from its own endpoints; the wallet
// state must not depend on which service answered.
TEST(Sync, ExplorerFallbackGivesTheSameState) {
  const SyncRun via_backend = run_sync(life());
  fake::ClosedPort backend;
  TestServer explorer;
  fake::serve_explorer(explorer, std::make_shared<const fake::Reports>(life()));
  explorer.start();
  Endpoints ep;
  ep.api = backend.url("/wallet/api/");
  ep.esplora = explorer.url("/api");
  EXPECT_EQ(
      wallet::sync(account(), [&](const std::vector<std::string>& batch) { return wallet::fetch_addrs(batch, ep); }),
      via_backend.st);
  // 80 addresses examined, 3 of them used: 77 + 3 * 3 requests.
  EXPECT_EQ(explorer.seen().size(), 86u);
  // Asked ahead, in parallel, and without asking the dead backend again.
  EXPECT_EQ(wallet::sync(account(), ep), via_backend.st);
}

// A refresh and a payment may talk to the services at the same time; calls
// share nothing, so concurrent syncs give the same state.
TEST(Sync, ConcurrentSyncsAgree) {
  TestServer backend, explorer;
  fake::serve_backend(backend, std::make_shared<const fake::Reports>(life()));
  backend.start();
  explorer.start();
  const Endpoints ep = endpoints(backend, explorer.url("/api"));
  const WalletState expected = wallet::sync(account(), ep);
  std::vector<WalletState> got(4);
  std::vector<std::thread> threads;
  for (auto& st : got) threads.emplace_back([&st, &ep] { st = wallet::sync(account(), ep); });
  for (auto& t : threads) t.join();
  for (const auto& st : got) EXPECT_EQ(st, expected);
  EXPECT_EQ(backend.seen().size(), 5u * 6);  // a fresh scan asks 3 batches per chain
}

TEST(Sync, TransactionReportedTwiceKeepsItsFirstPlaceAndLatestContent) {
  const std::string R0 = A(0, 0), R1 = A(0, 1), C0 = A(1, 0);
  fake::Reports r;
  r[R0] =
      used(Json::array(), Json::array({tx(7, Json::array({coinbase()}), Json::array({output(R0, 10)}), false, {})}));
  r[R1] =
      used(Json::array(), Json::array({tx(8, Json::array({coinbase()}), Json::array({output(R1, 20)}), false, {})}));
  // The later report of txid 7 pays 30 more to the change address.
  r[C0] =
      used(Json::array(),
           Json::array({tx(7, Json::array({coinbase()}), Json::array({output(R0, 10), output(C0, 30)}), false, {})}));
  EXPECT_EQ(run_sync(r).st.txs, (std::vector<HistoryEntry>{{as_txid(T(7)), 40, false, std::nullopt},
                                                           {as_txid(T(8)), 20, false, std::nullopt}}));

  // A confirmation in the later report moves it among the confirmed ones.
  r[C0] =
      used(Json::array(), Json::array({tx(7, Json::array({coinbase()}), Json::array({output(R0, 10)}), true, 500)}));
  EXPECT_EQ(run_sync(r).st.txs,
            (std::vector<HistoryEntry>{{as_txid(T(8)), 20, false, std::nullopt}, {as_txid(T(7)), 10, true, 500}}));
}

TEST(Sync, HistoryOrder) {
  const std::string R0 = A(0, 0);
  const auto pay = [&](int id, bool confirmed, std::optional<std::int64_t> time) {
    return tx(id, Json::array({coinbase()}), Json::array({output(R0, id)}), confirmed, time);
  };
  fake::Reports r;
  r[R0] = used(Json::array(),
               Json::array({pay(11, false, {}), pay(12, true, 100), pay(13, false, {}), pay(14, true, 300),
                            pay(15, true, 100), pay(16, true, 0), pay(17, true, {}), pay(18, true, 4294967295)}));
  std::vector<std::string> order;
  for (const HistoryEntry& e : run_sync(r).st.txs) order.push_back(e.txid.hex());
  // No time and time 0 sort as the far future, keeping table order; equal
  // times keep table order too.
  EXPECT_EQ(order, (std::vector<std::string>{T(11), T(13), T(16), T(17), T(18), T(14), T(12), T(15)}));
  const auto st = run_sync(r).st;
  EXPECT_EQ(st.txs[2].time, std::optional<std::int64_t>(0));
  EXPECT_EQ(st.txs[3].time, std::nullopt);
  EXPECT_TRUE(st.txs[3].confirmed);
}

// ------------------------------------------------------------- bad answers

TEST(Sync, MissingReportFailsWithoutAskingTheExplorer) {
  for (const char* answer : {"missing", "not an object"}) {
    SCOPED_TRACE(answer);
    TestServer backend, explorer;
    const std::string mode = answer;
    backend.http().Post("/wallet/api/", [mode](const httplib::Request& req, httplib::Response& res) {
      const Json asked = Json::parse(req.body).at("addresses");
      Json reports = Json::object();
      for (std::size_t i = 0; i + 1 < asked.size(); ++i) reports[asked[i].get<std::string>()] = fake::unused_report();
      Json out = Json::object();
      out["addresses"] = mode == "missing" ? reports : Json::array({reports});
      fake::reply_json(res, out);
    });
    fake::serve_explorer(explorer, std::make_shared<const fake::Reports>());
    backend.start();
    explorer.start();
    EXPECT_THROW(wallet::sync(account(), endpoints(backend, explorer.url("/api"))), AnswerError);
    EXPECT_LE(backend.seen().size(), 6u);  // the first flight of both chains
    EXPECT_TRUE(explorer.seen().empty());
  }
}

TEST(Sync, ExplorerFailureEndsTheSync) {
  TestServer backend, explorer;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
  explorer.http().Get(R"(/api/address/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  backend.start();
  explorer.start();
  try {
    wallet::sync(account(), endpoints(backend, explorer.url("/api")));
    ADD_FAILURE() << "no failure";
  } catch (const wallet::HttpError& e) {
    EXPECT_EQ(e.status, 404);  // the explorer's failure, not the backend's
  }
}

// Every answer of the wrong shape ends the sync with an AnswerError; none is
// read past, guessed at or allowed to overflow.
// A coin listed twice, by one report or by two, is one coin: counted twice it
// would inflate the balance and be spent twice in one payment.
TEST(Sync, TheSameCoinListedTwiceCountsOnce) {
  Json upper = coin(7, 1, 3000, true);
  upper["txid"] = "ABCDEF" + T(7).substr(6);
  Json lower = coin(7, 1, 3000, true);
  lower["txid"] = "abcdef" + T(7).substr(6);
  const SyncRun run = run_sync({
      {A(0, 0), used(Json::array({coin(7, 0, 5000, true), coin(7, 0, 5000, true), upper}))},
      {A(0, 1), used(Json::array({coin(7, 0, 5000, true), lower, coin(8, 0, 1000, false)}))},
  });
  ASSERT_EQ(run.st.utxos.size(), 3u);
  EXPECT_EQ(run.st.utxos[0], (Utxo{as_txid(T(7)), 0, 5000, wallet::RECEIVE, 0, true}));
  EXPECT_EQ(run.st.utxos[1].vout, 1u);
  EXPECT_EQ(run.st.utxos[2], (Utxo{as_txid(T(8)), 0, 1000, wallet::RECEIVE, 1, false}));
}

// Each coin is within 21 million BTC, but their sum must be as well: no
// answer can make the balance overflow.
TEST(Sync, CoinsSummingBeyondAllMoneyAreRefused) {
  const std::int64_t max_money = 2'100'000'000'000'000;
  TestServer backend;
  fake::serve_backend(backend, std::make_shared<const fake::Reports>(fake::Reports{
                                   {A(0, 0), used(Json::array({coin(1, 0, max_money, true)}))},
                                   {A(0, 1), used(Json::array({coin(2, 0, 1, true)}))},
                               }));
  backend.start();
  fake::ClosedPort explorer;
  EXPECT_THROW(wallet::sync(account(), endpoints(backend, explorer.url("/api"))), wallet::AnswerError);
}

TEST(Sync, MalformedReportsAreRefused) {
  const std::string R0 = A(0, 0);
  const auto base = [&] {
    return used(Json::array({coin(1, 0, 1000, true)}),
                Json::array({tx(1, Json::array({prevout("", 5)}), Json::array({output(R0, 1000)}), true, 1000)}));
  };
  using Edit = std::function<void(Json&)>;
  const auto set = [](const char* pointer, const std::string& value) -> Edit {
    const std::string p = pointer, v = value;
    return [p, v](Json& r) { r[Json::json_pointer(p)] = Json::parse(v); };
  };
  const auto drop = [](const char* parent, const char* key) -> Edit {
    const std::string p = parent, k = key;
    return [p, k](Json& r) { r[Json::json_pointer(p)].erase(k); };
  };
  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"report not an object", [](Json& r) { r = J("[]"); }},
      {"used missing", drop("", "used")},
      {"used not a boolean", set("/used", "1")},
      {"utxos missing", drop("", "utxos")},
      {"utxos not a list", set("/utxos", "{}")},
      {"txs missing", drop("", "txs")},
      {"coin not an object", set("/utxos/0", "\"x\"")},
      {"coin txid missing", drop("/utxos/0", "txid")},
      {"coin txid a number", set("/utxos/0/txid", "1")},
      {"coin txid 63 digits", set("/utxos/0/txid", "\"" + std::string(63, '1') + "\"")},
      {"coin txid 65 digits", set("/utxos/0/txid", "\"" + std::string(65, '1') + "\"")},
      {"coin txid not hex", set("/utxos/0/txid", "\"g" + std::string(63, '1') + "\"")},
      {"coin txid with a blank", set("/utxos/0/txid", "\" " + std::string(63, '1') + "\"")},
      {"vout negative", set("/utxos/0/vout", "-1")},
      {"vout beyond 32 bits", set("/utxos/0/vout", "4294967296")},
      {"vout not an integer", set("/utxos/0/vout", "1.0")},
      {"vout missing", drop("/utxos/0", "vout")},
      {"value negative", set("/utxos/0/value", "-1")},
      {"value above 21 million BTC", set("/utxos/0/value", "2100000000000001")},
      {"value huge", set("/utxos/0/value", "18446744073709551615")},
      {"value beyond 64 bits", set("/utxos/0/value", "184467440737095516150")},
      {"value a text", set("/utxos/0/value", "\"1000\"")},
      {"value fractional", set("/utxos/0/value", "1000.5")},
      {"coin status missing", drop("/utxos/0", "status")},
      {"coin confirmed missing", drop("/utxos/0/status", "confirmed")},
      {"coin confirmed a text", set("/utxos/0/status/confirmed", "\"true\"")},
      {"tx not an object", set("/txs/0", "null")},
      {"tx txid missing", drop("/txs/0", "txid")},
      {"tx txid short", set("/txs/0/txid", "\"abc\"")},
      {"vin missing", drop("/txs/0", "vin")},
      {"vin not a list", set("/txs/0/vin", "{}")},
      {"vin element not an object", set("/txs/0/vin/0", "5")},
      {"prevout a text", set("/txs/0/vin/0/prevout", "\"x\"")},
      {"prevout without value", drop("/txs/0/vin/0/prevout", "value")},
      {"prevout value negative", set("/txs/0/vin/0/prevout/value", "-5")},
      {"prevout address a number", set("/txs/0/vin/0/prevout/scriptpubkey_address", "7")},
      {"vout missing", drop("/txs/0", "vout")},
      {"output not an object", set("/txs/0/vout/0", "[]")},
      {"output value missing", drop("/txs/0/vout/0", "value")},
      {"output value above 21 million BTC", set("/txs/0/vout/0/value", "2100000000000001")},
      {"output address a list", set("/txs/0/vout/0/scriptpubkey_address", "[]")},
      {"tx status missing", drop("/txs/0", "status")},
      {"tx status not an object", set("/txs/0/status", "true")},
      {"tx confirmed missing", drop("/txs/0/status", "confirmed")},
      {"block_time a text", set("/txs/0/status/block_time", "\"1000\"")},
      {"block_time negative", set("/txs/0/status/block_time", "-5")},
      {"block_time beyond 32 bits", set("/txs/0/status/block_time", "4294967296")},
      {"fee negative", set("/txs/0/fee", "-1")},
      {"fee above 21 million BTC", set("/txs/0/fee", "2100000000000001")},
      {"fee a text", set("/txs/0/fee", "\"100\"")},
      {"fee fractional", set("/txs/0/fee", "100.5")},
      {"outputs to the wallet above 21 million BTC",
       [&](Json& r) {
         r["txs"][0]["vout"] = Json::array({output(R0, 2000000000000000), output(R0, 2000000000000000)});
       }},
      {"inputs from the wallet above 21 million BTC",
       [&](Json& r) {
         r["txs"][0]["vin"] = Json::array({prevout(R0, 2000000000000000), prevout(R0, 2000000000000000)});
       }},
  };
  // The unedited report is accepted, and so is an unused report without lists.
  fake::Reports good;
  good[R0] = base();
  good[A(0, 1)] = J(R"({"used": false})");
  ASSERT_NO_THROW(run_sync(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reports r = good;
    c.edit(r[R0]);
    EXPECT_THROW(run_sync(r), AnswerError);
  }
}

}  // namespace
