// Coins checked against the transactions that made them, served by real HTTP
// servers on 127.0.0.1: the backend's raw-transaction action, the explorer's
// plain-text fallback, and services that lie about values or bytes. A payment
// is planned, its coins verified, and only then signed, as the wallet does.
#include "wallet_core/paying/coin_check.h"
#include "wallet_core/paying/balance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "wallet_core/fake_services.h"
#include "txid_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/tx_builder.h"
#include "wallet_core/remote/prev_tx.h"

namespace {

using fake::Json;
using fake::TestServer;
using wallet::Utxo;

const std::string kTo = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

const wallet::Account& account() {
  static const wallet::Account acc(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  return acc;
}

bitcoin::Bytes script_of(int chain, std::uint32_t index) {
  return bitcoin::p2wpkh_script(account().key(chain, index).pubkey);
}

// A transaction that pays value to the account's address (chain, index) as
// output 1, after an output to someone else. seed makes each one distinct.
bitcoin::Transaction funding(int seed, std::int64_t value, int chain, std::uint32_t index) {
  bitcoin::Transaction tx;
  bitcoin::TxIn in;
  in.prevout.hash = bitcoin::sha256(bitcoin::as_bytes("funding " + std::to_string(seed)));
  in.prevout.n = 0;
  in.witness = {bitcoin::Bytes(71, 0x30), bitcoin::Bytes(33, 0x02)};  // a segwit spender
  tx.inputs.push_back(in);
  tx.outputs.push_back({123450, bitcoin::address_to_script(kTo)});
  tx.outputs.push_back({value, script_of(chain, index)});
  return tx;
}

Utxo coin_of(const bitcoin::Transaction& tx, std::uint32_t vout, int chain, std::uint32_t index) {
  return Utxo{wallet::Txid::of(tx), vout, tx.outputs.at(vout).value, static_cast<wallet::Chain>(chain), index, true};
}

// What the services hold: raw hex by txid. The backend answers its "tx"
// action from backend_hex, the explorer its "/tx/<txid>/hex" from
// explorer_hex; a txid missing from a map is answered 404.
struct Chain {
  std::map<std::string, std::string> backend_hex, explorer_hex;
};

struct Services {
  explicit Services(std::shared_ptr<Chain> chain) : chain(std::move(chain)) {
    backend.http().Get("/wallet/api/", [c = this->chain](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("action") != "tx") return fake::reply_json(res, Json::object(), 404);
      const auto it = c->backend_hex.find(req.get_param_value("txid"));
      if (it == c->backend_hex.end()) return fake::reply_json(res, Json{{"error", "not found"}}, 404);
      fake::reply_json(res, Json{{"hex", it->second}});
    });
    explorer.http().Get(R"(/api/tx/([0-9a-f]+)/hex)",
                        [c = this->chain](const httplib::Request& req, httplib::Response& res) {
                          const auto it = c->explorer_hex.find(req.matches[1]);
                          if (it == c->explorer_hex.end()) {
                            res.status = 404;
                            return res.set_content("Transaction not found", "text/plain");
                          }
                          res.set_content(it->second, "text/plain");
                        });
    backend.start();
    explorer.start();
  }
  wallet::Endpoints ep() const { return fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api")); }

  std::shared_ptr<Chain> chain;
  TestServer backend, explorer;
};

void serve_everywhere(Chain& c, const bitcoin::Transaction& tx) {
  c.backend_hex[bitcoin::txid(tx)] = c.explorer_hex[bitcoin::txid(tx)] = bitcoin::to_hex(bitcoin::serialize(tx));
}

// Plan, verify, sign: returns the ValueError's text, or "" when a signed
// transaction came out. signed_count tells whether signing was reached.
std::string pay(const std::vector<Utxo>& coins, wallet::PrevTxCache& cache, const wallet::Endpoints& ep,
                int& signed_count) {
  try {
    const wallet::TxPlan plan = wallet::plan_tx(coins, kTo, 40000, 2, false);
    wallet::verify_coins(account(), plan.coins, cache, ep);
    wallet::sign_tx(account(), plan, account().address(1, 0));
    ++signed_count;
    return "";
  } catch (const wallet::ValueError& e) {
    return e.what();
  }
}

TEST(PrevTx, BackendAnswerIsCheckedAndCached) {
  auto chain = std::make_shared<Chain>();
  const bitcoin::Transaction a = funding(1, 20000, 0, 2), b = funding(2, 30000, 1, 5);
  serve_everywhere(*chain, a);
  serve_everywhere(*chain, b);
  Services s(chain);
  wallet::PrevTxCache cache;
  int signed_count = 0;
  const std::vector<Utxo> coins = {coin_of(a, 1, 0, 2), coin_of(b, 1, 1, 5)};
  EXPECT_EQ(pay(coins, cache, s.ep(), signed_count), "");
  EXPECT_EQ(pay(coins, cache, s.ep(), signed_count), "");
  EXPECT_EQ(signed_count, 2);
  EXPECT_NO_THROW(wallet::verify_coins(*account().public_view(), coins, cache, s.ep()));
  EXPECT_EQ(cache.size(), 2u);
  // Each transaction was asked for once, from the backend, with its txid.
  ASSERT_EQ(s.backend.seen().size(), 2u);
  for (const auto& seen : s.backend.seen()) {
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.action, "tx");
  }
  EXPECT_TRUE(s.explorer.seen().empty());
  EXPECT_EQ(*cache.find(bitcoin::txid(a)), a);
  EXPECT_EQ(cache.find(std::string(64, '0')), nullptr);
}

// Whenever the backend cannot give the transaction, the explorer's plain
// text is read instead, exactly as address data falls back.
TEST(PrevTx, ExplorerFallback) {
  const bitcoin::Transaction a = funding(3, 50000, 0, 0);
  const std::string txid = bitcoin::txid(a), hex = bitcoin::to_hex(bitcoin::serialize(a));
  const struct {
    const char* name;
    std::function<void(TestServer&)> backend;  // empty: nothing listens
  } cases[] = {
      {"backend down", nullptr},
      {"backend 404", [](TestServer&) {}},
      {"backend 500 text",
       [](TestServer& b) {
         b.http().Get("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
           res.status = 500;
           res.set_content("boom", "text/plain");
         });
       }},
      {"backend without hex",
       [](TestServer& b) {
         b.http().Get("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
           fake::reply_json(res, Json{{"tx", "x"}});
         });
       }},
      {"backend hex not a transaction",
       [](TestServer& b) {
         b.http().Get("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
           fake::reply_json(res, Json{{"hex", "00ff"}});
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer explorer;
    explorer.http().Get("/api/tx/" + txid + "/hex", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(hex + "\n", "text/plain");
    });
    explorer.start();
    fake::ClosedPort closed;
    std::unique_ptr<TestServer> backend;
    std::string api = closed.url("/wallet/api/");
    if (c.backend) {
      backend = std::make_unique<TestServer>();
      c.backend(*backend);
      backend->start();
      api = backend->url("/wallet/api/");
    }
    EXPECT_EQ(wallet::fetch_prev_tx(txid, fake::endpoints(api, explorer.url("/api"))), a);
    EXPECT_EQ(explorer.paths(), std::vector<std::string>{"/api/tx/" + txid + "/hex"});
  }

  // Both failing: the explorer's failure is the one that reaches the caller.
  TestServer explorer;
  explorer.http().Get(R"(/api/tx/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not hex", "text/plain");
  });
  explorer.start();
  fake::ClosedPort closed;
  EXPECT_THROW(wallet::fetch_prev_tx(txid, fake::endpoints(closed.url("/wallet/api/"), explorer.url("/api"))),
               wallet::AnswerError);
}

// A service that lies is caught before any key signs: about a value (also
// when it changes its story between two attempts), an output, an owner, or
// the transaction's very bytes.
TEST(PrevTx, LyingServiceIsRefusedBeforeSigning) {
  const bitcoin::Transaction real = funding(4, 70000, 0, 1);
  const std::string txid = bitcoin::txid(real);
  bitcoin::Transaction forged = real;
  forged.outputs[1].value = 90000;  // the bytes no longer hash to txid
  const std::string forged_hex = bitcoin::to_hex(bitcoin::serialize(forged));
  struct Case {
    const char* name;
    std::function<void(Chain&, Utxo&)> lie;
  };
  const Case cases[] = {
      {"coin value above the output's", [](Chain&, Utxo& u) { u.value += 1; }},
      {"coin value below the output's", [](Chain&, Utxo& u) { u.value -= 1000; }},
      {"output that does not exist", [](Chain&, Utxo& u) { u.vout = 2; }},
      {"output of someone else",
       [](Chain&, Utxo& u) {
         u.vout = 0;
         u.value = 123450;
       }},
      {"output of another of our keys", [](Chain&, Utxo& u) { u.index = 7; }},
      {"backend bytes that hash to another txid", [&](Chain& c, Utxo&) { c.backend_hex[txid] = forged_hex; }},
      {"explorer bytes that hash to another txid",
       [&](Chain& c, Utxo&) {
         c.backend_hex.erase(txid);
         c.explorer_hex[txid] = forged_hex;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = std::make_shared<Chain>();
    serve_everywhere(*chain, real);
    Utxo coin = coin_of(real, 1, 0, 1);
    c.lie(*chain, coin);
    Services s(chain);
    wallet::PrevTxCache cache;
    int signed_count = 0;
    const std::string refusal = pay({coin}, cache, s.ep(), signed_count);
    EXPECT_NE(refusal.find("El servicio ha dado datos erróneos"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("No se ha firmado nada"), std::string::npos) << refusal;
    EXPECT_EQ(signed_count, 0);
    // The account's public side, as a background task holds it, judges alike.
    wallet::PrevTxCache public_cache;
    EXPECT_THROW(wallet::verify_coins(*account().public_view(), std::vector<Utxo>{coin}, public_cache, s.ep()),
                 wallet::ValueError);
  }

  // Two attempts: the first told the truth, the second reports another value
  // for the same coin. The checked transaction in the cache refuses it.
  auto chain = std::make_shared<Chain>();
  serve_everywhere(*chain, real);
  Services s(chain);
  wallet::PrevTxCache cache;
  int signed_count = 0;
  Utxo coin = coin_of(real, 1, 0, 1);
  EXPECT_EQ(pay({coin}, cache, s.ep(), signed_count), "");
  coin.value = 7000000;
  EXPECT_NE(pay({coin}, cache, s.ep(), signed_count).find("datos erróneos"), std::string::npos);
  EXPECT_EQ(signed_count, 1);
}

TEST(PrevTx, TxidIsCheckedBeforeAnyRequest) {
  TestServer server;
  server.start();
  const wallet::Endpoints ep = fake::endpoints(server.url("/wallet/api/"), server.url("/api"));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "../" + std::string(61, 'a'),
                                 std::string(63, 'a') + "&", std::string()}) {
    EXPECT_THROW(wallet::fetch_prev_tx(bad, ep), wallet::ValueError) << bad;
  }
  EXPECT_TRUE(server.seen().empty());
}

// The backend accepted something, but not visibly this payment: the user
// must hear that it may or may not have gone out.
TEST(Broadcast, AnswerWithAnotherTxidIsReported) {
  const std::string local = bitcoin::txid(funding(5, 1000, 0, 0));
  const struct {
    std::string answered;
    bool accepted;
  } cases[] = {
      {local, true},
      {[&] {
         std::string up = local;
         for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return up;
       }(),
       true},
      {bitcoin::txid(funding(6, 1000, 0, 0)), false},
      {"", false},
      {"ok", false},
      {local + "00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered);
    TestServer backend;
    backend.http().Post("/wallet/api/", [&](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, Json{{"txid", c.answered}});
    });
    backend.start();
    const std::string answered =
        wallet::broadcast("0200", fake::endpoints(backend.url("/wallet/api/"), backend.url("/api")));
    try {
      wallet::verify_broadcast_txid(answered, as_txid(local));
      EXPECT_TRUE(c.accepted);
    } catch (const wallet::ValueError& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_NE(std::string(e.what()).find("puede haberse enviado o no"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(local), std::string::npos) << e.what();
    }
  }
}

TEST(Balance, EachCoinOnceAndSumsBounded) {
  const std::int64_t max_money = 2'100'000'000'000'000;
  const wallet::Txid t1 = as_txid(std::string(64, '1')), t2 = as_txid(std::string(64, 'a')),
                     t2_upper = as_txid(std::string(64, 'A'));
  const struct {
    const char* name;
    std::vector<Utxo> coins;
    std::int64_t total, confirmed;  // -1: refused
  } cases[] = {
      {"none", {}, 0, 0},
      {"two coins", {{t1, 0, 1000, wallet::RECEIVE, 0, true}, {t1, 1, 500, wallet::CHANGE, 0, false}}, 1500, 1000},
      {"one coin listed twice",
       {{t1, 0, 1000, wallet::RECEIVE, 0, true}, {t1, 0, 1000, wallet::RECEIVE, 0, true}},
       1000,
       1000},
      {"the same coin in both cases",
       {{t2, 3, 800, wallet::RECEIVE, 0, false}, {t2_upper, 3, 800, wallet::RECEIVE, 1, false}},
       800,
       0},
      {"all the money there is",
       {{t1, 0, max_money - 1, wallet::RECEIVE, 0, true}, {t2, 0, 1, wallet::RECEIVE, 0, true}},
       max_money,
       max_money},
      {"beyond all the money",
       {{t1, 0, max_money, wallet::RECEIVE, 0, true}, {t2, 0, 1, wallet::RECEIVE, 0, true}},
       -1,
       -1},
      {"negative", {{t1, 0, -5, wallet::RECEIVE, 0, true}}, -1, -1},
      {"int64 overflow",
       {{t1, 0, INT64_MAX, wallet::RECEIVE, 0, true}, {t2, 0, INT64_MAX, wallet::RECEIVE, 0, true}},
       -1,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.total < 0) {
      EXPECT_THROW(wallet::balance_of(c.coins), wallet::AnswerError);
      continue;
    }
    const wallet::Balance b = wallet::balance_of(c.coins);
    EXPECT_EQ(b.total, c.total);
    EXPECT_EQ(b.total - b.unconfirmed, c.confirmed);
  }
}

}  // namespace
