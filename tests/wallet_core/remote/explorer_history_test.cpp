// The explorer fallback reads an address's whole history as Esplora pages it
// (unconfirmed ones and the newest 25 confirmed first, then 25 confirmed at a
// time after the last one seen), against fake explorers on 127.0.0.1: every
// page boundary, repeats, an explorer that never ends, and one that loses
// transactions.
#include <gtest/gtest.h>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/explorer.h"
#include "wallet_core/remote/services.h"

namespace {

using fake::Json;
using fake::TestServer;
using wallet::AnswerError;
using wallet::ValueError;

const char* const ADDR = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";

// A txid made from a number, and the number back.
std::string T(std::uint64_t n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}
std::uint64_t number_of(const std::string& txid) { return std::stoull(txid); }

// A transaction paying ADDR; confirmed ones in block n's time.
Json payment(std::uint64_t n, bool confirmed) {
  Json t = Json::object();
  t["txid"] = T(n);
  t["vin"] = Json::array();
  t["vout"] = Json::parse(R"([{"value": 1000, "scriptpubkey_address": "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"}])");
  t["status"] = Json::object();
  t["status"]["confirmed"] = confirmed;
  if (confirmed) t["status"]["block_time"] = 1'700'000'000 + n;
  return t;
}

// unconfirmed payments 1000.., newest first, then confirmed ones, newest
// (highest number) first.
Json history(int unconfirmed, int confirmed) {
  Json txs = Json::array();
  for (int i = unconfirmed; i >= 1; --i) txs.push_back(payment(1000 + i, false));
  for (int i = confirmed; i >= 1; --i) txs.push_back(payment(i, true));
  return txs;
}

std::vector<std::string> txids(const Json& txs) {
  std::vector<std::string> out;
  for (const Json& t : txs) out.push_back(t["txid"]);
  return out;
}

wallet::Endpoints explorer_only(const TestServer& explorer) {
  static fake::ClosedPort backend;
  return fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
}

// Serves the summary and the coins of ADDR with chain_count confirmed
// transactions counted; the history routes are the caller's.
void serve_summary(TestServer& s, std::uint64_t chain_count) {
  s.http().Get(R"(/api/address/[^/]+)", [chain_count](const httplib::Request&, httplib::Response& res) {
    Json info = Json::parse(R"({"chain_stats": {"tx_count": 0}, "mempool_stats": {"tx_count": 1}})");
    info["chain_stats"]["tx_count"] = chain_count;
    fake::reply_json(res, info);
  });
  s.http().Get(R"(/api/address/[^/]+/utxo)",
               [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, Json::array()); });
}

// The txids of ADDR's history as the explorer fallback reads it.
std::vector<std::string> fetch_txids(const TestServer& explorer) {
  const wallet::AddressReports reports = wallet::fetch_addrs({ADDR}, explorer_only(explorer));
  std::vector<std::string> out;
  for (const auto& tx : reports.at(ADDR).txs) out.push_back(tx.txid.hex());
  return out;
}

// Every boundary: a page is asked for after each full page, so exactly 25
// confirmed costs one more (empty) page.
TEST(ExplorerHistory, EveryPageIsReadUntilOneIsShort) {
  for (int confirmed : {0, 1, 24, 25, 26, 49, 50, 60, 75}) {
    SCOPED_TRACE(confirmed);
    TestServer explorer;
    fake::Reports reports;
    reports[ADDR] = Json::object();
    reports[ADDR]["used"] = true;
    reports[ADDR]["utxos"] = Json::array();
    reports[ADDR]["txs"] = history(3, confirmed);
    fake::serve_explorer(explorer, std::make_shared<const fake::Reports>(reports));
    explorer.start();

    EXPECT_EQ(fetch_txids(explorer), txids(history(3, confirmed)));
    std::vector<std::string> paths{std::string("/api/address/") + ADDR, std::string("/api/address/") + ADDR + "/utxo",
                                   std::string("/api/address/") + ADDR + "/txs"};
    // The cursor is the oldest confirmed one listed so far.
    for (int page = 1; page <= confirmed / 25; ++page)
      paths.push_back(std::string("/api/address/") + ADDR + "/txs/chain/" + T(confirmed - 25 * page + 1));
    EXPECT_EQ(explorer.paths(), paths);
  }
}

// Pages that overlap (an explorer whose view moved between two reads) give
// each transaction once, in the order first seen.
TEST(ExplorerHistory, RepeatedTransactionsAreListedOnce) {
  TestServer explorer;
  serve_summary(explorer, 40);
  explorer.http().Get(R"(/api/address/[^/]+/txs)", [](const httplib::Request&, httplib::Response& res) {
    Json first = history(1, 40);
    first.erase(first.begin() + 26, first.end());  // the unconfirmed one and 25 confirmed: 40..16
    fake::reply_json(res, first);
  });
  explorer.http().Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))",
                      [](const httplib::Request& req, httplib::Response& res) {
                        // Starts three back: 18, 17 and 16 again, then 15..1.
                        Json page = Json::array();
                        for (std::uint64_t n = number_of(req.matches[1]) + 2; n >= 1; --n)
                          page.push_back(payment(n, true));
                        fake::reply_json(res, page);
                      });
  explorer.start();
  EXPECT_EQ(fetch_txids(explorer), txids(history(1, 40)));
}

TEST(ExplorerHistory, AnExplorerThatNeverEndsIsStoppedAtTheBound) {
  TestServer explorer;
  serve_summary(explorer, 0);
  const auto page_after = [](std::uint64_t last) {
    Json page = Json::array();
    for (std::uint64_t n = last + 1; n <= last + 25; ++n) page.push_back(payment(n, true));
    return page;
  };
  explorer.http().Get(R"(/api/address/[^/]+/txs)", [page_after](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, page_after(0));
  });
  explorer.http().Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))",
                      [page_after](const httplib::Request& req, httplib::Response& res) {
                        fake::reply_json(res, page_after(number_of(req.matches[1])));
                      });
  explorer.start();
  try {
    fetch_txids(explorer);
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("La dirección ") + ADDR +
                                         " tiene más de 10000 transacciones confirmadas: el monedero no lee "
                                         "historiales tan largos y no mostrará uno a medias.");
  }
  // The summary, the coins, then 400 pages of history.
  EXPECT_EQ(explorer.seen().size(), 2u + wallet::detail::MAX_HISTORY_PAGES);
}

// Pages of honest size, but so many of such weight that holding them all
// would be a burden: stopped once their sum passes the bound.
TEST(ExplorerHistory, AnExplorerThatSendsTooMuchIsStopped) {
  TestServer explorer;
  serve_summary(explorer, 0);
  const auto heavy_page_after = [](std::uint64_t last) {
    Json page = Json::array();
    for (std::uint64_t n = last + 1; n <= last + 25; ++n) {
      Json t = payment(n, true);
      t["padding"] = std::string(40'000, 'x');  // a member no one reads
      page.push_back(std::move(t));
    }
    return wallet::dump_json(page);
  };
  explorer.http().Get(R"(/api/address/[^/]+/txs)", [heavy_page_after](const httplib::Request&, httplib::Response& res) {
    res.set_content(heavy_page_after(0), "application/json");
  });
  explorer.http().Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))",
                      [heavy_page_after](const httplib::Request& req, httplib::Response& res) {
                        res.set_content(heavy_page_after(number_of(req.matches[1])), "application/json");
                      });
  explorer.start();
  try {
    fetch_txids(explorer);
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("pasa de 64 MiB"), std::string::npos) << e.what();
  }
  EXPECT_LT(explorer.seen().size(), 2u + wallet::detail::MAX_HISTORY_PAGES);
}

// An empty page ends the history, as it ends an Esplora client's paging: an
// explorer answers so for a cursor it does not know. The count in the
// summary then tells whether the history is whole.
TEST(ExplorerHistory, AnEmptyPageEndsTheHistoryAndTheCountDecides) {
  for (const std::uint64_t counted : {25u, 26u}) {
    SCOPED_TRACE(counted);
    TestServer explorer;
    serve_summary(explorer, counted);
    explorer.http().Get(R"(/api/address/[^/]+/txs)", [](const httplib::Request&, httplib::Response& res) {
      Json first = history(0, 25);
      fake::reply_json(res, first);
    });
    // The cursor (the oldest listed) is one the explorer no longer knows.
    explorer.http().Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))",
                        [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, Json::array()); });
    explorer.start();
    if (counted == 25) {
      EXPECT_EQ(fetch_txids(explorer), txids(history(0, 25)));
    } else {
      EXPECT_THROW(fetch_txids(explorer), AnswerError) << "a page lost";
    }
    EXPECT_EQ(explorer.seen().size(), 4u) << "summary, coins, first page, the empty one";
  }
}

// The first answer for an address with 30 confirmed: the newest 25, 30..6.
Json first_of_thirty() {
  Json first = history(0, 30);
  first.erase(first.begin() + 25, first.end());
  return first;
}

// Answers that would make the history wrong, or the paging endless, end the
// refresh.
TEST(ExplorerHistory, HistoriesThatDoNotAddUpAreRefused) {
  using Page = std::function<Json(std::uint64_t cursor)>;
  const struct {
    const char* name;
    std::uint64_t chain_count;
    Page page;  // the page after cursor
  } cases[] = {
      // 30 counted, but the second page is empty.
      {"pages lose transactions", 30, [](std::uint64_t) { return Json::array(); }},
      {"the same page again", 50, [](std::uint64_t) { return first_of_thirty(); }},
      {"an unconfirmed one among the confirmed", 30, [](std::uint64_t) { return Json::array({payment(9999, false)}); }},
      {"an item without txid", 30, [](std::uint64_t) { return Json::array({Json::object()}); }},
      {"a page that is no list", 30, [](std::uint64_t) { return Json::object(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer explorer;
    serve_summary(explorer, c.chain_count);
    explorer.http().Get(R"(/api/address/[^/]+/txs)", [](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, first_of_thirty());
    });
    const Page page = c.page;
    explorer.http().Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))",
                        [page](const httplib::Request& req, httplib::Response& res) {
                          fake::reply_json(res, page(number_of(req.matches[1])));
                        });
    explorer.start();
    EXPECT_THROW(fetch_txids(explorer), AnswerError);
    EXPECT_LE(explorer.seen().size(), 5u);
  }
}

}  // namespace
