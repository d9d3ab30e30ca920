// Service requests against real HTTP(S) servers on 127.0.0.1: the transport's
// rules (headers, body text, statuses, time-out, TLS, refused URLs), the
// backend-first calls with their explorer fallback, and broadcast's errors.
#include <gtest/gtest.h>

#include <functional>

#include "fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/http_client.h"
#include "wallet_core/services.h"

namespace {

using fake::Json;
using fake::TestServer;
using wallet::AnswerError;
using wallet::Endpoints;
using wallet::HttpError;
using wallet::NetworkError;
using wallet::ValueError;

// Shorthand for the JSON literals below, used both for what a fake server sends and for what a
// test expects back.
Json J(const char* text) { return Json::parse(text); }

// Sets just the two base URLs and the time-out in whole seconds; other members keep their
// defaults, so the TLS test sets ca_file itself. Tests that call _req with a full URL pass empty
// bases.
Endpoints endpoints(const std::string& api, const std::string& esplora, int timeout = 5) {
  Endpoints ep;
  ep.api = api;
  ep.esplora = esplora;
  ep.timeout = std::chrono::seconds(timeout);
  return ep;
}

// The exception a call throws, caught as its base so that tests can check
// both its type and its text.
std::exception_ptr failure_of(const std::function<void()>& call) {
  // Yields nullptr when the call returns normally, so a caller must test the result before handing
  // it to message_of. The catch-all keeps exceptions of foreign types too.
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Needs a non-null pointer, as rethrowing a null exception_ptr is undefined. The text is copied
// into a string because what() points into the exception object. An exception not derived from
// std::exception leaves this function and fails the test.
std::string message_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// ---------------------------------------------------------------- transport

TEST(Request, HeadersOnGetAndPostAndTheExactBodyText) {
  // The order kept by the tests here: register the routes, call start(), and only then ask url()
  // for an address.
  TestServer s;
  s.http().Get("/g", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J(R"({"a": 1})")); });
  s.http().Post("/p", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J("[true]")); });
  s.start();
  const Endpoints ep = endpoints("", "");

  EXPECT_EQ(wallet::_req(s.url("/g"), std::nullopt, ep), J(R"({"a": 1})"));
  Json body = Json::object();
  body["addresses"] = Json::array({"bc1qa", "bc1qb"});
  // The literal is split after \xb1 because a hex escape takes in every hex digit that follows,
  // and the "a" would otherwise become part of it.
  body["name"] = "pe\xc3\xb1""a \xf0\x9f\x98\x80";  // ñ and an emoji: sent as \u escapes
  EXPECT_EQ(wallet::_req(s.url("/p"), body, ep), J("[true]"));

  const auto seen = s.seen();
  // ASSERT rather than EXPECT: the indexing below would run past the end of a shorter list.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body,
            R"({"addresses": ["bc1qa", "bc1qb"], "name": "pe\u00f1a \ud83d\ude00"})");
  // The GET is checked as well: it carries the JSON content type although its body is empty.
  for (const auto& r : seen) {
    EXPECT_EQ(r.content_type, "application/json") << r.method;
    EXPECT_EQ(r.user_agent, "TorvaleWallet/1.0") << r.method;
  }
}

TEST(Request, StatusesAndBodies) {
  TestServer s;
  s.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  s.http().Get("/created", [](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, J(R"({"id": 7})"), 201);
  });
  s.http().Get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>hola</html>", "text/html");
  });
  s.http().Get("/json-as-text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[1, 2]", "text/plain");  // parsed whatever the declared type
  });
  s.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // The target is a route that answers with good JSON, so a client that followed the redirection
  // would return normally and reach the ADD_FAILURE below.
  s.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/created");
  });
  s.start();
  const Endpoints ep = endpoints("", "");

  try {
    wallet::_req(s.url("/missing"), std::nullopt, ep);
    // Reached only if nothing was thrown; without it a missing exception would let the test pass.
    // An exception of another type is not caught here and fails the test by itself.
    ADD_FAILURE() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.reason, "Not Found");
    EXPECT_EQ(e.body, "no such thing");
    EXPECT_STREQ(e.what(), "HTTP Error 404: Not Found");
  }
  EXPECT_EQ(wallet::_req(s.url("/created"), std::nullopt, ep), J(R"({"id": 7})"));
  EXPECT_EQ(wallet::_req(s.url("/json-as-text"), std::nullopt, ep), J("[1, 2]"));
  EXPECT_THROW(wallet::_req(s.url("/text"), std::nullopt, ep), ValueError);
  // An empty body is no JSON text, so even a successful 204 ends as a ValueError and not as a null
  // result.
  EXPECT_THROW(wallet::_req(s.url("/empty"), std::nullopt, ep), ValueError);

  // Redirections are answers like any other: not followed.
  try {
    wallet::_req(s.url("/moved"), std::nullopt, ep);
    ADD_FAILURE() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 302);
  }
  // "/created" appears once, from the direct request; a followed redirection would have added it
  // again after "/moved".
  EXPECT_EQ(s.paths(), (std::vector<std::string>{"/missing", "/created", "/json-as-text", "/text",
                                                 "/empty", "/moved"}));
}

// The phrase comes from the status line; a line without one (as in HTTP/2)
// gets the standard phrase, and bytes that are no printable ASCII are dropped.
TEST(Request, ReasonPhrases) {
  // Each row pairs a raw status line with the what() it must give. 599 has no standard phrase, so
  // its text ends right after the colon and space. In the last row the control byte and both bytes
  // of the ñ go, which leaves "Mal " and then, with the trailing space trimmed, "Mal".
  const struct {
    const char* status_line;
    long status;
    const char* what;
  } cases[] = {
      {"HTTP/1.1 400 Transaccion rechazada", 400, "HTTP Error 400: Transaccion rechazada"},
      {"HTTP/1.1 400", 400, "HTTP Error 400: Bad Request"},
      {"HTTP/1.1 503 ", 503, "HTTP Error 503: Service Unavailable"},
      {"HTTP/1.1 599", 599, "HTTP Error 599: "},
      {"HTTP/1.1 400 Mal\x07 \xc3\xb1", 400, "HTTP Error 400: Mal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    // The whole answer is spelled out by hand so that the status line can be short or odd.
    // Content-Length must stay equal to the two bytes of "{}".
    fake::RawServer s(std::string(c.status_line) +
                      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    try {
      wallet::_req(s.url("/x"), std::nullopt, endpoints("", ""));
      ADD_FAILURE() << "no HttpError";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_STREQ(e.what(), c.what);
      // The body is kept for the caller whatever becomes of the phrase.
      EXPECT_EQ(e.body, "{}");
    }
  }
  using wallet::detail::standard_reason;
  EXPECT_EQ(standard_reason(400), "Bad Request");
  EXPECT_EQ(standard_reason(500), "Internal Server Error");
  EXPECT_EQ(standard_reason(503), "Service Unavailable");
  // An unknown code gives an empty string, which is what makes the 599 row above end without a
  // phrase.
  EXPECT_EQ(standard_reason(599), "");
}

TEST(Request, BodySizeIsCapped) {
  const std::size_t cap = wallet::detail::MAX_BODY;
  TestServer s;
  s.http().Get("/at-cap", [cap](const httplib::Request&, httplib::Response& res) {
    // Exactly cap bytes: blanks, which JSON skips as whitespace, and a final 7. The result 7 shows
    // both that the limit itself is still allowed and that the last byte was read.
    std::string body(cap, ' ');
    body.back() = '7';
    res.set_content(body, "application/json");
  });
  s.http().Get("/over-cap", [cap](const httplib::Request&, httplib::Response& res) {
    // One byte more than allowed, with its length announced in the headers.
    res.set_content(std::string(cap + 1, ' '), "application/json");
  });
  // Without a length announced, the cap is met while reading.
  s.http().Get("/over-cap-chunked", [cap](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [cap](size_t offset, httplib::DataSink& sink) {
      // The offset grows by 1 MiB with each chunk, and the stream ends only once it has passed the
      // cap. If the cap were 2 MiB, offsets 0, 1 and 2 MiB would each send a chunk and 3 MiB would
      // end it, so the total exceeds the cap by at most one chunk.
      if (offset > cap) {
        sink.done();
        return true;
      }
      const std::string chunk(1 << 20, ' ');
      // Returns false once the client has closed the connection, which stops the provider early.
      return sink.write(chunk.data(), chunk.size());
    });
  });
  s.start();
  const Endpoints ep = endpoints("", "");
  EXPECT_EQ(wallet::_req(s.url("/at-cap"), std::nullopt, ep), J("7"));
  for (const char* path : {"/over-cap", "/over-cap-chunked"}) {
    try {
      wallet::_req(s.url(path), std::nullopt, ep);
      ADD_FAILURE() << path << ": accepted";
    } catch (const NetworkError& e) {
      // The wording is checked because NetworkError also covers time-outs and refused connections;
      // the fragment ties the failure to the size limit.
      EXPECT_NE(std::string(e.what()).find("demasiado grande"), std::string::npos) << e.what();
    }
  }
}

// A server that stops sending, before its headers or in the middle of its
// body, fails the request once the (here shortened) time-out passes. The
// server would answer in full after 20 s, so a missing time-out shows as a
// request that succeeds.
TEST(Request, StalledServerFailsAfterTheTimeout) {
  TestServer s;
  s.http().Get("/silent", [&s](const httplib::Request&, httplib::Response& res) {
    // Holds the handler before it has written anything, so the client waits for the headers.
    s.gate().wait();
    fake::reply_json(res, J("{}"));
  });
  s.http().Get("/half", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&s](size_t offset, httplib::DataSink& sink) {
      // The first six bytes go out at once, so the headers and part of the body arrive before the
      // stall. The two bytes after the gate would complete {"a": 1}, valid JSON that an unlimited
      // wait would accept.
      if (offset == 0) return sink.write("{\"a\": ", 6);
      s.gate().wait();
      sink.write("1}", 2);
      sink.done();
      return true;
    });
  });
  s.http().Post("/silent-post", [&s](const httplib::Request&, httplib::Response& res) {
    s.gate().wait();
    fake::reply_json(res, J("{}"));
  });
  s.start();
  // One second, well below the 20 s of the gate. The three requests run one after another, so this
  // test takes about three seconds.
  const Endpoints ep = endpoints("", "", 1);
  EXPECT_THROW(wallet::_req(s.url("/silent"), std::nullopt, ep), NetworkError);
  EXPECT_THROW(wallet::_req(s.url("/half"), std::nullopt, ep), NetworkError);
  EXPECT_THROW(wallet::_req(s.url("/silent-post"), J(R"({"hex": "00"})"), ep), NetworkError);
}

TEST(Request, RefusedBeforeConnecting) {
  // Plain http leaves this machine only in the clear, so it is refused
  // outright; other schemes are never spoken. None of these is contacted:
  // the refusal is ours, not a connection failure.
  const Endpoints ep = endpoints("", "");
  for (const char* url : {"http://10.0.0.1/wallet/api/?action=fees", "http://example.invalid/api",
                          "http://192.168.1.1:80/", "HTTP://example.invalid/", "http://[2001:db8::1]/",
                          "http://128.0.0.1/"}) {
    try {
      wallet::_req(url, std::nullopt, ep);
      ADD_FAILURE() << url << ": accepted";
    } catch (const NetworkError& e) {
      // A failed connection is a NetworkError too, so the type alone would not prove the refusal;
      // the phrase about missing encryption does.
      EXPECT_NE(std::string(e.what()).find("sin cifrar"), std::string::npos) << url << ": " << e.what();
    }
  }
  // The ftp and gopher URLs name the loopback address on purpose: being local excuses plain http,
  // not another scheme. Text that is no URL, and the empty string, must end in the same exception
  // type.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "gopher://127.0.0.1/",
                          "not a url", ""}) {
    EXPECT_THROW(wallet::_req(url, std::nullopt, ep), NetworkError) << url;
  }
}

TEST(Request, LoopbackHosts) {
  using wallet::detail::is_loopback_host;
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.4", "[::1]", "::1",
                           "[::ffff:127.0.0.1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"", "128.0.0.1", "10.0.0.1", "0.0.0.0", "localhost.example.com",
                           "example.invalid", "[::2]", "[::]", "127.0.0.1.example.com"})
    EXPECT_FALSE(is_loopback_host(host)) << host;

  // "localhost" is as good as the address.
  TestServer s;
  s.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J("1")); });
  s.start();
  // Built by hand from the port, because the servers' own url() uses the numeric address.
  EXPECT_EQ(wallet::_req("http://localhost:" + std::to_string(s.port()) + "/ok", std::nullopt,
                         endpoints("", "")),
            J("1"));
}

TEST(Request, ConnectionRefusedIsANetworkError) {
  // Supplies a URL at which nothing listens, so the connection attempt itself fails.
  fake::ClosedPort closed;
  EXPECT_THROW(wallet::_req(closed.url("/x"), std::nullopt, endpoints("", "")), NetworkError);
}

TEST(Request, TlsCertificateIsVerified) {
  // Two unrelated certificates: the server presents the first, and the second serves as a trust
  // anchor that does not match.
  const fake::SelfSignedCert own, other;
  TestServer s(own.cert(), own.key());
  s.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J(R"({"tls": true})")); });
  s.start();
  Endpoints ep = endpoints("", "");
  const std::string url = s.url("/ok");
  // The name check below relies on this: the URL must be https and must hold the numeric address,
  // so that "localhost" is a different host name.
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);

  // Unknown issuer: refused.
  EXPECT_THROW(wallet::_req(url, std::nullopt, ep), NetworkError);
  // Setting ca_file must replace the trusted issuer, not switch the check off, so a certificate
  // that did not issue the server's is still refused.
  ep.ca_file = other.cert();
  EXPECT_THROW(wallet::_req(url, std::nullopt, ep), NetworkError);
  // Trusted: accepted, for the name the certificate carries only.
  ep.ca_file = own.cert();
  EXPECT_EQ(wallet::_req(url, std::nullopt, ep), J(R"({"tls": true})"));
  // Same server, same port and the right ca_file; only the host name differs, so the failure comes
  // from matching the name against the certificate.
  EXPECT_THROW(wallet::_req("https://localhost:" + std::to_string(s.port()) + "/ok", std::nullopt, ep),
               NetworkError);
  // Of the four attempts one reached the handler. The others broke off during the handshake,
  // before a request was sent.
  EXPECT_EQ(s.paths(), std::vector<std::string>{"/ok"});
}

TEST(Request, TxPageUrl) {
  // A transaction id is 32 bytes, hence 64 hex digits.
  const std::string txid(64, 'a');
  const struct {
    const char* esplora;
    std::string page;
  } cases[] = {
      {"https://blockstream.info/api", "https://blockstream.info/tx/" + txid},
      {"https://explorer.example/api/", "https://explorer.example/tx/" + txid},
      {"http://127.0.0.1:8094/api", "http://127.0.0.1:8094/tx/" + txid},
  };
  // The page address is the explorer base without its "/api" ending, with or without a final
  // slash, followed by "/tx/" and the id. Scheme and port are carried over, as the 8094 row shows.
  for (const auto& c : cases) {
    Endpoints ep;
    ep.esplora = c.esplora;
    EXPECT_EQ(wallet::tx_page_url(txid, ep), c.page) << c.esplora;
  }
  // Without endpoints the built-in base applies. Cutting four characters removes "/api", so this
  // line holds only while ESPLORA ends in exactly that, with no slash after it.
  EXPECT_EQ(wallet::tx_page_url(txid), wallet::ESPLORA.substr(0, wallet::ESPLORA.size() - 4) + "/tx/" + txid);
}

// ------------------------------------------------------------ address reports

const char* const USED = "bc1qused";
// Deliberately has no entry in sample_reports; its expected answer is the unused report.
const char* const FRESH = "bc1qfresh";
const char* const PENDING = "bc1qpending";

// Two used addresses with different shapes: USED has a confirmed transaction with a null prevout
// and one unspent output, while PENDING has only an unconfirmed spend and no outputs left. An
// empty utxos list therefore does not mean unused.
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

// What the explorer path must make of sample_reports for the three addresses.
Json expected_from_explorer() {
  const auto r = sample_reports();
  // Filled in the order the addresses are requested, since the tests compare dumped text and the
  // order of members counts there.
  Json out = Json::object();
  out[USED] = r->at(USED);
  out[FRESH] = fake::unused_report();
  out[PENDING] = r->at(PENDING);
  return out;
}

// The first request for an address tells whether it was used; only then are its utxo and txs lists
// fetched. That makes 3 + 1 + 3 = 7 requests, and the comparison also fixes their sequence.
const std::vector<std::string> EXPLORER_PATHS = {
    "/api/address/bc1qused",    "/api/address/bc1qused/utxo",    "/api/address/bc1qused/txs",
    "/api/address/bc1qfresh",   "/api/address/bc1qpending",      "/api/address/bc1qpending/utxo",
    "/api/address/bc1qpending/txs"};

TEST(FetchAddrs, BackendAnswerIsUsedAsItStands) {
  TestServer backend, explorer;
  // Both servers hold the same reports, so the result alone cannot tell which one answered. The
  // empty explorer log at the end does.
  fake::serve_backend(backend, sample_reports());
  fake::serve_explorer(explorer, sample_reports());
  backend.start();
  explorer.start();
  const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));

  EXPECT_EQ(wallet::dump_json(wallet::fetch_addrs({USED, FRESH, PENDING}, ep)), wallet::dump_json(expected_from_explorer()));
  const auto seen = backend.seen();
  // All three addresses travel in a single request to the backend.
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
  // Makes a setup step that installs one fixed answer. Status and body are captured by value at
  // both levels, because the handler runs long after this call has returned.
  const auto answer = [](int status, std::string body) -> Setup {
    return [status, body](TestServer& s) {
      s.http().Post("/wallet/api/", [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
      });
    };
  };
  // Each row breaks one thing. The 500 carries a body that would be acceptable with status 200, so
  // the status alone must cause the fallback; the array row wraps a correct object, so the outer
  // type must be checked.
  const struct {
    const char* name;
    Setup setup;  // empty: nothing listens
    // In seconds. Only the stalled row lowers it, to keep the wait short.
    int timeout;
  } cases[] = {
      {"unreachable", {}, 5},
      {"500", answer(500, R"({"addresses": {}})"), 5},
      {"200 without addresses", answer(200, R"({"result": {}})"), 5},
      {"200 not an object", answer(200, R"([{"addresses": {}}])"), 5},
      {"garbage", answer(200, "<html>Bad gateway</html>"), 5},
      {"stalled", [](TestServer& s) {
         s.http().Post("/wallet/api/", [&s](const httplib::Request&, httplib::Response& res) {
           // The late answer is valid but empty, so a client that waited for it would return {}
           // and fail the comparison.
           s.gate().wait();
           fake::reply_json(res, J(R"({"addresses": {}})"));
         });
       }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer backend, explorer;
    fake::ClosedPort closed;
    if (c.setup) c.setup(backend);
    backend.start();
    fake::serve_explorer(explorer, sample_reports());
    explorer.start();
    // In the unreachable row the backend still runs but its address is not used, which is why it
    // must have seen no request.
    const std::string api = c.setup ? backend.url("/wallet/api/") : closed.url("/wallet/api/");
    const Endpoints ep = endpoints(api, explorer.url("/api"), c.timeout);

    EXPECT_EQ(wallet::dump_json(wallet::fetch_addrs({USED, FRESH, PENDING}, ep)), wallet::dump_json(expected_from_explorer()));
    EXPECT_EQ(explorer.paths(), EXPLORER_PATHS);
    for (const auto& r : explorer.seen()) EXPECT_EQ(r.method, "GET");
    // Exactly one attempt where a backend listens: a failure leads to the explorer, not to a
    // second try.
    EXPECT_EQ(backend.seen().size(), c.setup ? 1u : 0u);
  }
}

// A backend answer with "addresses" is trusted as it stands, even when it
// lacks an address or is no map; the caller's checks catch that.
TEST(FetchAddrs, IncompleteBackendAnswerIsReturnedUnchanged) {
  // Two addresses are asked for below, yet the first answer holds one. The null row shows that the
  // presence of the member decides, not its value.
  for (const char* answer : {R"({"addresses": {"bc1qused": {"used": false, "utxos": [], "txs": []}}})",
                             R"({"addresses": ["bc1qused"]})", R"({"addresses": null})"}) {
    SCOPED_TRACE(answer);
    TestServer backend, explorer;
    const Json parsed = J(answer);
    backend.http().Post("/wallet/api/", [parsed](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, parsed);
    });
    fake::serve_explorer(explorer, sample_reports());
    backend.start();
    explorer.start();
    const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
    EXPECT_EQ(wallet::fetch_addrs({USED, FRESH}, ep), parsed["addresses"]);
    EXPECT_TRUE(explorer.seen().empty());
  }
}

TEST(FetchAddrs, ExplorerFailurePassesThrough) {
  // Nothing listens here, so each call in this test goes on to the explorer.
  fake::ClosedPort backend;
  {
    TestServer explorer;
    explorer.http().Get(R"(/api/address/.*)", [](const httplib::Request&, httplib::Response& res) {
      // Only the status is set, with no body: the status is judged before any parsing, so this is
      // an HttpError and not a ValueError.
      res.status = 503;
    });
    explorer.start();
    try {
      wallet::fetch_addrs({USED}, endpoints(backend.url("/wallet/api/"), explorer.url("/api")));
      ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 503);
    }
  }
  // Four malformed statistics: mempool_stats missing, a negative count, a count given as text, and
  // an array in place of the object. None may be read as "unused", which would hide funds.
  for (const char* info : {R"({"chain_stats": {"tx_count": 1}})", R"({"chain_stats": {"tx_count": -1},
                             "mempool_stats": {"tx_count": 0}})", R"({"chain_stats": {"tx_count": "1"},
                             "mempool_stats": {"tx_count": 0}})", "[]"}) {
    SCOPED_TRACE(info);
    TestServer explorer;
    const Json parsed = J(info);
    // The pattern stops at a slash, so it serves the statistics request but not /utxo or /txs. The
    // AnswerError must therefore come from the first answer.
    explorer.http().Get(R"(/api/address/[^/]+)", [parsed](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, parsed);
    });
    explorer.start();
    EXPECT_THROW(wallet::fetch_addrs({USED}, endpoints(backend.url("/wallet/api/"), explorer.url("/api"))),
                 AnswerError);
  }
  // A failure on a later address ends the whole call.
  TestServer explorer;
  explorer.http().Get(R"(/api/address/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    // Every address but this one has zero counts, so it is unused and costs a single request.
    if (req.matches[1] == "bc1qbroken") res.status = 500;
    else fake::reply_json(res, J(R"({"chain_stats": {"tx_count": 0}, "mempool_stats": {"tx_count": 0}})"));
  });
  explorer.start();
  const Endpoints ep = endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
  EXPECT_THROW(wallet::fetch_addrs({FRESH, "bc1qbroken", PENDING}, ep), HttpError);
  // PENDING is never asked for, and the report already obtained for FRESH is not returned either.
  EXPECT_EQ(explorer.paths(), (std::vector<std::string>{"/api/address/bc1qfresh", "/api/address/bc1qbroken"}));
  // Characters that would change the request are escaped into the path.
  const Json odd = wallet::fetch_addrs({"bc1q?action=x#y"}, ep);
  // The result is keyed by the address as given, not by its escaped form.
  EXPECT_EQ(odd, J(R"({"bc1q?action=x#y": {"used": false, "utxos": [], "txs": []}})"));
  // The log holds the decoded path. Unescaped, "?" would have begun a query and the path would
  // have ended at "bc1q".
  EXPECT_EQ(explorer.paths().back(), "/api/address/bc1q?action=x#y");
}

// --------------------------------------------------------------------- fees

TEST(Fees, BackendAnswerIsReturnedUnchanged) {
  // Any valid JSON counts as an answer here, even null or a bare number; unlike fetch_addrs, no
  // member is required. Checking the shape is left to the caller.
  for (const char* answer : {R"({"fast": 30, "normal": 12.5, "slow": 3, "economy": 1})",
                             R"({"fast": 1})", "[1, 2]", R"("hola")", "7", "null"}) {
    SCOPED_TRACE(answer);
    TestServer backend, explorer;
    const std::string text = answer;
    backend.http().Get("/wallet/api/", [text](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
    // Has no routes; it runs only so that an unwanted request would show up in its log.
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
  const struct {
    const char* name;
    // Not used in the row without a body.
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
    explorer.http().Get("/api/v1/fees/recommended", [](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, J(R"({"fastestFee": 20, "halfHourFee": 10, "hourFee": 5, "economyFee": 2,
                                  "minimumFee": 1})"));
    });
    backend.start();
    explorer.start();
    const Json got = wallet::fees(endpoints(c.body ? backend.url("/wallet/api/") : closed.url("/wallet/api/"),
                                            explorer.url("/api")));
    // Shows the mapping: fastestFee 20 to fast, halfHourFee 10 to normal, hourFee 5 to slow,
    // economyFee 2 to economy. minimumFee is dropped. The text comparison fixes the member order
    // as well.
    EXPECT_EQ(wallet::dump_json(got), R"({"fast": 20, "normal": 10, "slow": 5, "economy": 2})");
    EXPECT_EQ(explorer.paths(), std::vector<std::string>{"/api/v1/fees/recommended"});
  }
}

TEST(Fees, ExplorerFailurePassesThrough) {
  fake::ClosedPort backend;
  TestServer explorer;
  explorer.http().Get("/api/v1/fees/recommended", [](const httplib::Request&, httplib::Response& res) {
    // hourFee is left out, so slow has no source; the call must fail instead of returning a
    // partial set of rates.
    fake::reply_json(res, J(R"({"fastestFee": 20, "halfHourFee": 10, "economyFee": 2})"));
  });
  explorer.start();
  EXPECT_THROW(wallet::fees(endpoints(backend.url("/wallet/api/"), explorer.url("/api"))), AnswerError);
  fake::ClosedPort nothing;
  // With both services down, the caller gets the explorer's connection failure.
  EXPECT_THROW(wallet::fees(endpoints(backend.url("/wallet/api/"), nothing.url("/api"))), NetworkError);
}

// ---------------------------------------------------------------- broadcast

TEST(Broadcast, SendsTheHexAndReturnsTheTxid) {
  TestServer backend;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    // The extra member must be ignored; only txid is returned.
    fake::reply_json(res, J(R"({"txid": "abcd", "other": 1})"));
  });
  backend.start();
  EXPECT_EQ(wallet::broadcast("0200ff", endpoints(backend.url("/wallet/api/"), "")), "abcd");
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].action, "broadcast");
  EXPECT_EQ(seen[0].body, R"({"hex": "0200ff"})");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].user_agent, "TorvaleWallet/1.0");
}

// Value stands for a ValueError, NotValue for an exception of any other type.
enum class Kind { Value, NotValue };

TEST(Broadcast, ServerAnswersBecomeFailures) {
  // For an error status, a JSON object decides the message: a string under "error" is used
  // verbatim, any other value is dumped as JSON (42 gives "42", null gives "null"), and without
  // the member the HTTP status text stands in. A body that does not parse is a ValueError too.
  // Valid JSON that is no object, or a 200 without a string txid, gives another type.
  const struct {
    int status;
    const char* body;
    Kind kind;
    const char* message;  // exact what(), or nullptr when not checked
  } cases[] = {
      {400, R"({"error": "bad-txns-inputs-missingorspent"})", Kind::Value, "bad-txns-inputs-missingorspent"},
      {400, R"({"error": "Transacción rechazada: comisión insuficiente"})", Kind::Value,
       "Transacción rechazada: comisión insuficiente"},
      {500, R"({"error": "upstream down", "code": 7})", Kind::Value, "upstream down"},
      {400, R"({"error": {"code": -26, "msg": "dust"}})", Kind::Value, R"({"code": -26, "msg": "dust"})"},
      {400, R"({"error": 42})", Kind::Value, "42"},
      {400, R"({"error": null})", Kind::Value, "null"},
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
    const auto e = failure_of(
        [&] { wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), explorer.url("/api"))); });
    // Must stop the test here: rethrowing a null pointer below would be undefined.
    ASSERT_TRUE(e);
    bool is_value = false;
    try {
      std::rethrow_exception(e);
    } catch (const ValueError&) {
      is_value = true;
    } catch (...) {
    }
    EXPECT_EQ(is_value, c.kind == Kind::Value) << message_of(e);
    if (c.message) EXPECT_EQ(message_of(e), c.message);
    // For these answers the server's own words must not appear in the message; the marker
    // "server-text" is in the bodies to detect that.
    if (c.kind == Kind::NotValue) EXPECT_EQ(message_of(e).find("server-text"), std::string::npos);
    EXPECT_TRUE(explorer.seen().empty());  // never a fallback
  }
}

TEST(Broadcast, DeeplyNestedErrorDoesNotCrash) {
  TestServer backend;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    // 200,000 balanced levels, so the text is valid JSON and only its depth is unusual. Code that
    // recursed once per level to parse, dump or destroy it could exhaust the stack.
    res.set_content("{\"error\": " + std::string(200000, '[') + std::string(200000, ']') + "}",
                    "application/json");
  });
  backend.start();
  try {
    wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), ""));
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    // The nested value is not dumped as other non-string errors are; the message falls back to the
    // status text, as if the error member were absent.
    EXPECT_STREQ(e.what(), "HTTP Error 400: Bad Request");
  }
}

TEST(Broadcast, TransportFailurePassesThrough) {
  fake::ClosedPort backend;
  TestServer explorer;
  explorer.start();
  // A working explorer is configured, yet the failure goes to the caller: a transaction is sent
  // through the backend or not at all.
  EXPECT_THROW(wallet::broadcast("00", endpoints(backend.url("/wallet/api/"), explorer.url("/api"))),
               NetworkError);
  EXPECT_TRUE(explorer.seen().empty());
}

}  // namespace
