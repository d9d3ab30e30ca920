// The backend-first service calls against real servers on 127.0.0.1: address
// reports with their explorer fallback, fee estimates, broadcast's errors and
// the explorer page of a transaction.
#include <gtest/gtest.h>

#include <functional>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/service_text.h"
#include "wallet_core/remote/services.h"

namespace {

using fake::endpoints;
using fake::Json;
using fake::TestServer;
using wallet::AnswerError;
using wallet::Endpoints;
using wallet::HttpError;
using wallet::NetworkError;
using wallet::ValueError;

// Parses a literal; text that is not valid JSON throws instead of giving an empty value.
Json J(const char* text) { return Json::parse(text); }

// The exception a call throws, caught as its base so that tests can check
// both its type and its text.
std::exception_ptr failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  // Null means that the call returned normally, so callers assert on the pointer before they pass
  // it to message_of.
  return nullptr;
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. Something
// thrown that is not a std::exception leaves this function uncaught.
std::string message_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// The page lives beside the API, not below it: the trailing "/api" or "/api/" is removed before
// "/tx/" and the txid are added, and a port in the address survives.
TEST(TxPageUrl, ExplorerRootWithoutApi) {
  const std::string txid(64, 'a');
  const struct {
    const char* esplora;
    std::string page;
  } cases[] = {
      {"https://blockstream.info/api", "https://blockstream.info/tx/" + txid},
      {"https://explorer.example/api/", "https://explorer.example/tx/" + txid},
      {"http://127.0.0.1:8094/api", "http://127.0.0.1:8094/tx/" + txid},
  };
  for (const auto& c : cases) {
    Endpoints ep;
    ep.esplora = c.esplora;
    EXPECT_EQ(wallet::tx_page_url(txid, ep), c.page) << c.esplora;
  }
  // Without endpoints the built-in explorer is used. Cutting four characters removes "/api", so
  // this line relies on ESPLORA ending in exactly that, with no slash after it.
  EXPECT_EQ(wallet::tx_page_url(txid), wallet::ESPLORA.substr(0, wallet::ESPLORA.size() - 4) + "/tx/" + txid);
}

// ------------------------------------------------------------ address reports

const char* const USED = "bc1qused";
// Has no entry in sample_reports, so the fake servers have to treat it as an address never used.
const char* const FRESH = "bc1qfresh";
const char* const PENDING = "bc1qpending";

// Two used addresses of different kinds: USED holds one confirmed coin of 5000, while PENDING
// holds none, its only transaction being an unconfirmed spend of 7. An address can therefore be
// used and still have an empty coin list.
std::shared_ptr<const fake::Reports> sample_reports() {
  auto r = std::make_shared<fake::Reports>();
  (*r)[USED] = J(R"({"used": true,
    "utxos": [{"txid": "1111111111111111111111111111111111111111111111111111111111111111", "vout": 0,
               "value": 5000, "status": {"confirmed": true, "block_height": 5, "block_time": 1700000000}}],
    "txs": [{"txid": "1111111111111111111111111111111111111111111111111111111111111111",
             "vin": [{"prevout": null}],
             "vout": [{"value": 5000, "scriptpubkey_address": "bc1qused"}],
             "status": {"confirmed": true, "block_height": 5, "block_time": 1700000000}}]})");
  (*r)[PENDING] = J(R"({"used": true, "utxos": [],
    "txs": [{"txid": "2222222222222222222222222222222222222222222222222222222222222222",
             "vin": [{"prevout": {"value": 7, "scriptpubkey_address": "bc1qpending"}}],
             "vout": [{"value": 5, "scriptpubkey_address": "bc1qother"}],
             "status": {"confirmed": false}}]})");
  return r;
}

// What either path must make of sample_reports for the three addresses.
wallet::AddressReports expected_reports() {
  // The expectation goes through read_reports as well, so the tests compare parsed reports and not
  // JSON text. FRESH is filled in by hand because the sample leaves it out.
  const auto r = sample_reports();
  Json out = Json::object();
  out[USED] = r->at(USED);
  out[FRESH] = fake::unused_report();
  out[PENDING] = r->at(PENDING);
  return wallet::read_reports(out, {USED, FRESH, PENDING});
}

// Seven requests for three addresses: 3 for USED, 1 for FRESH, 3 for PENDING. The first request of
// each address tells whether it was used, and only then are its coins and transactions worth
// asking for. The comparison is ordered, so addresses must be asked one after another.
const std::vector<std::string> EXPLORER_PATHS = {"/api/address/bc1qused",       "/api/address/bc1qused/utxo",
                                                 "/api/address/bc1qused/txs",   "/api/address/bc1qfresh",
                                                 "/api/address/bc1qpending",    "/api/address/bc1qpending/utxo",
                                                 "/api/address/bc1qpending/txs"};

TEST(FetchAddrs, BackendAnswerIsUsedAsItStands) {
  TestServer backend, explorer;
  fake::serve_backend(backend, sample_reports());
  // The explorer could answer just as well, so its empty request list at the end shows that it was
  // not needed, not that it was unable.
  fake::serve_explorer(explorer, sample_reports());
  backend.start();
  explorer.start();
  const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));

  EXPECT_TRUE(wallet::fetch_addrs({USED, FRESH, PENDING}, ep) == expected_reports());
  const auto seen = backend.seen();
  // All three addresses travel in one request, in the order given. The body is compared as text,
  // so the spacing after the colon and the commas counts too.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/wallet/api/");
  EXPECT_EQ(seen[0].action, "addresses");
  EXPECT_EQ(seen[0].body, R"({"addresses": ["bc1qused", "bc1qfresh", "bc1qpending"]})");
  EXPECT_TRUE(explorer.seen().empty());
}

// However the backend fails, the explorer answers instead: one request for an
// unused address, three for a used one, in the order asked.
TEST(FetchAddrs, EveryBackendFailureFallsBackToTheExplorer) {
  using Setup = std::function<void(TestServer&)>;
  // Builds a Setup that registers a fixed answer. Status and body are captured by value in both
  // lambdas, because the handler runs later on the server's side, when the arguments of this call
  // are gone.
  const auto answer = [](int status, std::string body) -> Setup {
    return [status, body](TestServer& s) {
      s.http().Post("/wallet/api/", [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
      });
    };
  };
  // The 500 row carries a well-formed body and still falls back, so the status alone is enough to
  // reject it. The two 200 rows with valid JSON fail for want of an object with "addresses" at the
  // top level.
  const struct {
    const char* name;
    Setup setup;  // empty: nothing listens
    int timeout;
  } cases[] = {
      {"unreachable", {}, 5},
      {"500", answer(500, R"({"addresses": {}})"), 5},
      {"200 without addresses", answer(200, R"({"result": {}})"), 5},
      {"200 not an object", answer(200, R"([{"addresses": {}}])"), 5},
      {"garbage", answer(200, "<html>Bad gateway</html>"), 5},
      {"stalled",
       [](TestServer& s) {
         // Holds the answer back at the server's gate, so the client's time-out ends the wait.
         // That is why this row alone allows one second instead of five.
         s.http().Post("/wallet/api/", [&s](const httplib::Request&, httplib::Response& res) {
           s.gate().wait();
           fake::reply_json(res, J(R"({"addresses": {}})"));
         });
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer backend, explorer;
    fake::ClosedPort closed;
    // Handlers are registered before start, here and for the explorer below, so that no request
    // can arrive ahead of its route.
    if (c.setup) c.setup(backend);
    backend.start();
    fake::serve_explorer(explorer, sample_reports());
    explorer.start();
    // The unreachable row is pointed at a closed port. Its backend server still starts, but
    // nothing is sent to it, hence the count of 0 below.
    const std::string api = c.setup ? backend.url("/wallet/api/") : closed.url("/wallet/api/");
    const Endpoints ep = endpoints(api, explorer.url("/api"), c.timeout);

    EXPECT_TRUE(wallet::fetch_addrs({USED, FRESH, PENDING}, ep) == expected_reports());
    EXPECT_EQ(explorer.paths(), EXPLORER_PATHS);
    for (const auto& r : explorer.seen()) EXPECT_EQ(r.method, "GET");
    // Exactly one attempt: a failing backend is not tried again before the explorer takes over.
    EXPECT_EQ(backend.seen().size(), c.setup ? 1u : 0u);
  }
}

// A backend answer with "addresses" is the backend's word, even when it
// lacks an address or is no map: the explorer is not asked, and an address
// without a report fails where the scan reads it.
TEST(FetchAddrs, IncompleteBackendAnswerIsTheBackendsWord) {
  // The first row says that bc1qused is unused, against what the explorer would report. Reading
  // false below therefore proves whose answer was taken.
  const struct {
    const char* answer;
    bool used_readable;  // USED's report is there
  } cases[] = {{R"({"addresses": {"bc1qused": {"used": false, "utxos": [], "txs": []}}})", true},
               {R"({"addresses": ["bc1qused"]})", false},
               {R"({"addresses": null})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TestServer backend, explorer;
    const Json parsed = J(c.answer);
    backend.http().Post("/wallet/api/",
                        [parsed](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, parsed); });
    fake::serve_explorer(explorer, sample_reports());
    backend.start();
    explorer.start();
    const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
    // The call itself succeeds even when "addresses" is a list or null. The error is kept until
    // at() is asked for an address that has no report.
    const wallet::AddressReports got = wallet::fetch_addrs({USED, FRESH}, ep);
    EXPECT_THROW(got.at(FRESH), AnswerError);
    if (c.used_readable) {
      EXPECT_FALSE(got.at(USED).used);
    } else {
      EXPECT_THROW(got.at(USED), AnswerError);
    }
    EXPECT_TRUE(explorer.seen().empty());
  }
}

TEST(FetchAddrs, ExplorerFailurePassesThrough) {
  // Nothing listens here, so each call in this test goes on to the explorer and what it throws
  // comes from there.
  fake::ClosedPort backend;
  {
    TestServer explorer;
    explorer.http().Get(R"(/api/address/.*)",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
    explorer.start();
    try {
      wallet::fetch_addrs({USED}, endpoints(backend.url("/wallet/api/"), explorer.url("/api")));
      ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 502);
    }
  }
  // Each of these answers arrives with status 200 but gives no usable count: mempool_stats
  // missing, a negative number, a number written as text, and a list in place of the object. None
  // may be read as "unused", which would hide an address's coins.
  for (const char* info : {R"({"chain_stats": {"tx_count": 1}})", R"({"chain_stats": {"tx_count": -1},
                             "mempool_stats": {"tx_count": 0}})",
                           R"({"chain_stats": {"tx_count": "1"},
                             "mempool_stats": {"tx_count": 0}})",
                           "[]"}) {
    SCOPED_TRACE(info);
    TestServer explorer;
    const Json parsed = J(info);
    // The pattern stops at the next slash, so only the address's own page is served. Going on to
    // /utxo or /txs would meet a 404 and an HttpError, and the AnswerError expected below shows
    // that the call stopped at the first answer.
    explorer.http().Get(R"(/api/address/[^/]+)",
                        [parsed](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, parsed); });
    explorer.start();
    EXPECT_THROW(wallet::fetch_addrs({USED}, endpoints(backend.url("/wallet/api/"), explorer.url("/api"))),
                 AnswerError);
  }
  // A failure on a later address ends the whole call.
  TestServer explorer;
  // Every address but bc1qbroken gets zero counts, which is a valid unused address and needs no
  // further request.
  explorer.http().Get(R"(/api/address/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] == "bc1qbroken")
      res.status = 500;
    else
      fake::reply_json(res, J(R"({"chain_stats": {"tx_count": 0}, "mempool_stats": {"tx_count": 0}})"));
  });
  explorer.start();
  const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
  EXPECT_THROW(wallet::fetch_addrs({FRESH, "bc1qbroken", PENDING}, ep), HttpError);
  // FRESH succeeded and PENDING was never asked: the call stops at the first failure and returns
  // no partial result.
  EXPECT_EQ(explorer.paths(), (std::vector<std::string>{"/api/address/bc1qfresh", "/api/address/bc1qbroken"}));
  // Characters that would change the request are escaped into the path.
  EXPECT_FALSE(wallet::fetch_addrs({"bc1q?action=x#y"}, ep).at("bc1q?action=x#y").used);
  // An unescaped "?" would have started a query and "#" a fragment, and the server would have seen
  // only /api/address/bc1q, the page of a different address.
  EXPECT_EQ(explorer.paths().back(), "/api/address/bc1q?action=x#y");
}

// --------------------------------------------------------------------- fees

TEST(Fees, BackendAnswerIsReturnedUnchanged) {
  // Any valid JSON with status 200 counts as an answer, even an incomplete object, a list, a text,
  // a number or null. The fees call does not check the shape, so whoever reads the result must.
  for (const char* answer : {R"({"fast": 30, "normal": 12.5, "slow": 3, "economy": 1})", R"({"fast": 1})", "[1, 2]",
                             R"("hola")", "7", "null"}) {
    SCOPED_TRACE(answer);
    TestServer backend, explorer;
    const std::string text = answer;
    backend.http().Get("/wallet/api/", [text](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
    explorer.start();
    backend.start();
    EXPECT_EQ(wallet::fees(endpoints(backend.url("/wallet/api/"), explorer.url("/api"))), J(answer));
    const auto seen = backend.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].action, "fees");
    EXPECT_TRUE(explorer.seen().empty());
  }
}

TEST(Fees, ExplorerRecommendationsAreMapped) {
  // The 500 row holds usable JSON and the garbage row has a good status; either defect alone sends
  // the call to the explorer. Status 0 in the first row is a filler that is never read, since its
  // body is null.
  const struct {
    const char* name;
    int status;
    const char* body;  // nullptr: nothing listens
  } cases[] = {{"unreachable", 0, nullptr}, {"500", 500, R"({"fast": 1})"}, {"garbage", 200, "fast=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer backend, explorer;
    fake::ClosedPort closed;
    if (c.body) {
      const int status = c.status;
      const std::string body = c.body;
      backend.http().Get("/wallet/api/", [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
      });
    }
    // The answer has five fees and the result four: fastestFee becomes fast, halfHourFee normal,
    // hourFee slow and economyFee economy, while minimumFee is left out.
    explorer.http().Get("/api/v1/fees/recommended", [](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, J(R"({"fastestFee": 20, "halfHourFee": 10, "hourFee": 5, "economyFee": 2,
                                  "minimumFee": 1})"));
    });
    backend.start();
    explorer.start();
    const Json got = wallet::fees(
        endpoints(c.body ? backend.url("/wallet/api/") : closed.url("/wallet/api/"), explorer.url("/api")));
    // Comparing the dumped text also fixes the order of the keys, which comparing against a parsed
    // value might not.
    EXPECT_EQ(wallet::dump_json(got), R"({"fast": 20, "normal": 10, "slow": 5, "economy": 2})");
    EXPECT_EQ(explorer.paths(), std::vector<std::string>{"/api/v1/fees/recommended"});
  }
}

TEST(Fees, ExplorerFailurePassesThrough) {
  fake::ClosedPort backend;
  TestServer explorer;
  // hourFee is missing, and one absent fee refuses the whole answer: no value is made up for
  // "slow" from its neighbours.
  explorer.http().Get("/api/v1/fees/recommended", [](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, J(R"({"fastestFee": 20, "halfHourFee": 10, "economyFee": 2})"));
  });
  explorer.start();
  EXPECT_THROW(wallet::fees(endpoints(backend.url("/wallet/api/"), explorer.url("/api"))), AnswerError);
  // With both services down the caller gets a NetworkError for the connection, distinct from the
  // AnswerError for an answer that cannot be read.
  fake::ClosedPort nothing;
  EXPECT_THROW(wallet::fees(endpoints(backend.url("/wallet/api/"), nothing.url("/api"))), NetworkError);
}

// ---------------------------------------------------------------- broadcast

TEST(Broadcast, SendsTheHexAndReturnsTheTxid) {
  TestServer backend;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, J(R"({"txid": "abcd", "other": 1})"));
  });
  backend.start();
  // The explorer address is empty, so a broadcast has to manage with the backend alone. Of the
  // answer only "txid" is returned, and the extra member is ignored.
  EXPECT_EQ(wallet::broadcast("0200ff", endpoints(backend.url("/wallet/api/"), "")), "abcd");
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].action, "broadcast");
  EXPECT_EQ(seen[0].body, R"({"hex": "0200ff"})");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].user_agent, "TorvaleWallet/1.0");
}

// What a row must throw: a ValueError, or any other exception. For the second kind the test also
// checks that the message does not repeat the server's text.
enum class Kind { Value, NotValue };

TEST(Broadcast, ServerAnswersBecomeFailures) {
  // An "error" member of any JSON type is quoted: text after cleaning, other values as JSON, so 42
  // gives «42» and null gives «null». An object without that member gives the HTTP status line
  // instead. A status of 200 is no success by itself: without a "txid" that is a text, the call
  // still fails.
  const struct {
    int status;
    const char* body;
    Kind kind;
    const char* message;  // exact what(), or nullptr when not checked
  } cases[] = {
      {400, R"({"error": "bad-txns-inputs-missingorspent"})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «bad-txns-inputs-missingorspent»"},
      {400, R"({"error": "Transacción rechazada: comisión insuficiente"})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «Transacción rechazada: comisión "
       "insuficiente»"},
      {500, R"({"error": "upstream down", "code": 7})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «upstream down»"},
      {400, R"({"error": {"code": -26, "msg": "dust"}})", Kind::Value,
       R"(El servicio rechazó la transacción. Motivo indicado por el servicio: «{"code": -26, "msg": "dust"}»)"},
      {400, R"({"error": 42})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «42»"},
      {400, R"({"error": null})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «null»"},
      {400, R"({"error": "\u0007\n \t"})", Kind::Value, "El servicio rechazó la transacción sin indicar el motivo."},
      {400, R"({"error": "<a href=\"https://x.example\">Pulse aquí</a>\r\nsegunda\u202Elínea"})", Kind::Value,
       "El servicio rechazó la transacción. Motivo indicado por el servicio: «<a href=\"https://x.example\">Pulse "
       "aquí</a> segundalínea»"},
      {400, R"({"message": "no error member"})", Kind::Value, "HTTP Error 400: Bad Request"},
      {503, R"({})", Kind::Value, "HTTP Error 503: Service Unavailable"},
      {400, "sendrawtransaction RPC error", Kind::Value, nullptr},  // the parser's own description
      {400, R"(["server-text"])", Kind::NotValue, nullptr},
      {400, R"("server-text")", Kind::NotValue, nullptr},
      {200, R"({"result": "ok"})", Kind::NotValue, nullptr},
      {200, R"({"txid": 5})", Kind::NotValue, nullptr},
      {200, R"(["server-text"])", Kind::NotValue, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    TestServer backend, explorer;
    const int status = c.status;
    const std::string body = c.body;
    backend.http().Post("/wallet/api/", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    backend.start();
    explorer.start();
    // A broadcast that returned normally leaves a null pointer, and the assertion below stops the
    // test before the pointer is rethrown.
    const auto e =
        failure_of([&] { wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), explorer.url("/api"))); });
    ASSERT_TRUE(e);
    bool is_value = false;
    // Rethrowing is the way to ask an exception_ptr for its type. The catch also takes classes
    // derived from ValueError, and the empty catch-all leaves is_value false.
    try {
      std::rethrow_exception(e);
    } catch (const ValueError&) {
      is_value = true;
    } catch (...) {}
    EXPECT_EQ(is_value, c.kind == Kind::Value) << message_of(e);
    if (c.message) {
      EXPECT_EQ(message_of(e), c.message);
    }
    // Three rows carry this marker where no "error" member holds it. Such text must not reach the
    // message, because nothing presented it as a reason.
    if (c.kind == Kind::NotValue) {
      EXPECT_EQ(message_of(e).find("server-text"), std::string::npos);
    }
    EXPECT_TRUE(explorer.seen().empty());  // never a fallback
  }
}

TEST(Broadcast, OverlongRefusalIsCut) {
  TestServer backend;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    // The body is about 100,000 bytes, small enough to be read whole, so what shortens the message
    // is the limit on quoted text and not the limit on the answer.
    res.set_content("{\"error\": \"" + std::string(100000, 'x') + "\"}", "application/json");
  });
  backend.start();
  const auto e = failure_of([&] { wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), "")); });
  ASSERT_TRUE(e);
  // The ellipsis stands inside the quotation marks, showing that the service's words were cut and
  // not the wallet's sentence.
  EXPECT_EQ(message_of(e), "El servicio rechazó la transacción. Motivo indicado por el servicio: «" +
                               std::string(wallet::MAX_SERVICE_TEXT, 'x') + "…»");
}

TEST(Broadcast, DeeplyNestedErrorDoesNotCrash) {
  TestServer backend;
  // The hex argument is echoed in the request body and so selects the depth. Neither "00" nor
  // "big" is a real transaction, and "big" is not even hex: broadcast passes the text on without
  // decoding it.
  backend.http().Post("/wallet/api/", [](const httplib::Request& req, httplib::Response& res) {
    // Within the bound on a broadcast's answer, then beyond it.
    const std::size_t depth = req.body.find("big") == std::string::npos ? 100000 : 200000;
    res.status = 400;
    // Every level costs two brackets, and the rest of the object 11 bytes: a depth of 100000 makes
    // 200,011 bytes and 200000 makes 400,011. The bound on the answer's size must stay between the
    // two for both halves of this test to hold.
    res.set_content("{\"error\": " + std::string(depth, '[') + std::string(depth, ']') + "}", "application/json");
  });
  backend.start();
  try {
    wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), ""));
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    // A reason nested this deeply is not quoted. The refusal is still a ValueError, but with the
    // HTTP status line as its text.
    EXPECT_STREQ(e.what(), "HTTP Error 400: Bad Request");
  }
  try {
    wallet::broadcast("big", endpoints(backend.url("/wallet/api/"), ""));
    ADD_FAILURE() << "accepted";
  } catch (const NetworkError& e) {
    // Beyond the bound the answer counts as a transport failure, although the server did send
    // status 400, so the caller sees no refusal.
    EXPECT_STREQ(e.what(), "La respuesta del servicio es demasiado grande");
  }
}

TEST(Broadcast, TransportFailurePassesThrough) {
  fake::ClosedPort backend;
  TestServer explorer;
  explorer.start();
  // The explorer is up and reachable here, yet a backend that cannot be reached ends the
  // broadcast: unlike address reports and fees, sending has no second route.
  EXPECT_THROW(wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), explorer.url("/api"))), NetworkError);
  EXPECT_TRUE(explorer.seen().empty());
}

}  // namespace
