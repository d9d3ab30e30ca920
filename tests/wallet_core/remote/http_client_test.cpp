// The HTTP(S) transport under the service requests, against real servers on
// 127.0.0.1: headers and body text, statuses and reason phrases, the body
// cap, the time-out, refused URLs and certificate verification.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/http_client.h"
#include "wallet_core/remote/services.h"

namespace {

using fake::endpoints;
using fake::Json;
using fake::TestServer;
using wallet::Endpoints;
using wallet::HttpError;
using wallet::NetworkError;
using wallet::ValueError;

Json J(const char* text) { return Json::parse(text); }

TEST(Request, HeadersOnGetAndPostAndTheExactBodyText) {
  TestServer s;
  s.http().Get("/g", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J(R"({"a": 1})")); });
  s.http().Post("/p", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J("[true]")); });
  s.start();
  const Endpoints ep = endpoints("", "");

  EXPECT_EQ(wallet::request_json(s.url("/g"), std::nullopt, ep), J(R"({"a": 1})"));
  Json body = Json::object();
  body["addresses"] = Json::array({"bc1qa", "bc1qb"});
  body["name"] =
      "pe\xc3\xb1"
      "a \xf0\x9f\x98\x80";  // ñ and an emoji: sent as \u escapes
  EXPECT_EQ(wallet::request_json(s.url("/p"), body, ep), J("[true]"));

  const auto seen = s.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"addresses": ["bc1qa", "bc1qb"], "name": "pe\u00f1a \ud83d\ude00"})");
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
  s.http().Get("/created",
               [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J(R"({"id": 7})"), 201); });
  s.http().Get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>hola</html>", "text/html");
  });
  s.http().Get("/json-as-text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[1, 2]", "text/plain");  // parsed whatever the declared type
  });
  s.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  s.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/created"); });
  s.start();
  const Endpoints ep = endpoints("", "");

  try {
    wallet::request_json(s.url("/missing"), std::nullopt, ep);
    ADD_FAILURE() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.reason, "Not Found");
    EXPECT_EQ(e.body, "no such thing");
    EXPECT_STREQ(e.what(), "HTTP Error 404: Not Found");
  }
  EXPECT_EQ(wallet::request_json(s.url("/created"), std::nullopt, ep), J(R"({"id": 7})"));
  EXPECT_EQ(wallet::request_json(s.url("/json-as-text"), std::nullopt, ep), J("[1, 2]"));
  EXPECT_THROW(wallet::request_json(s.url("/text"), std::nullopt, ep), ValueError);
  EXPECT_THROW(wallet::request_json(s.url("/empty"), std::nullopt, ep), ValueError);

  // Redirections are answers like any other: not followed.
  try {
    wallet::request_json(s.url("/moved"), std::nullopt, ep);
    ADD_FAILURE() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 302);
  }
  EXPECT_EQ(s.paths(),
            (std::vector<std::string>{"/missing", "/created", "/json-as-text", "/text", "/empty", "/moved"}));
}

// The phrase comes from the status line; a line without one (as in HTTP/2)
// gets the standard phrase, and bytes that are no printable ASCII are dropped.
TEST(Request, ReasonPhrases) {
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
    fake::RawServer s(std::string(c.status_line) +
                      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    try {
      wallet::request_json(s.url("/x"), std::nullopt, endpoints("", ""));
      ADD_FAILURE() << "no HttpError";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_STREQ(e.what(), c.what);
      EXPECT_EQ(e.body, "{}");
    }
  }
  using wallet::detail::standard_reason;
  EXPECT_EQ(standard_reason(400), "Bad Request");
  EXPECT_EQ(standard_reason(500), "Internal Server Error");
  EXPECT_EQ(standard_reason(503), "Service Unavailable");
  EXPECT_EQ(standard_reason(599), "");
}

// Each kind of answer has its own cap on the body, met whether the server
// announces the length or not.
TEST(Request, BodySizeIsCappedPerKindOfAnswer) {
  for (const wallet::AnswerLimit& limit : {wallet::ANSWER_SMALL, wallet::ANSWER_COINS}) {
    const std::size_t cap = limit.bytes;
    SCOPED_TRACE(cap);
    TestServer s;
    s.http().Get("/at-cap", [cap](const httplib::Request&, httplib::Response& res) {
      std::string body(cap, ' ');
      body.back() = '7';
      res.set_content(body, "application/json");
    });
    s.http().Get("/over-cap", [cap](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(cap + 1, ' '), "application/json");
    });
    // Without a length announced, the cap is met while reading.
    s.http().Get("/over-cap-chunked", [cap](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [cap](size_t offset, httplib::DataSink& sink) {
        if (offset > cap) {
          sink.done();
          return true;
        }
        const std::string chunk(64 << 10, ' ');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.start();
    const Endpoints ep = endpoints("", "");
    EXPECT_EQ(wallet::request_json(s.url("/at-cap"), std::nullopt, ep, limit), J("7"));
    for (const char* path : {"/over-cap", "/over-cap-chunked"}) {
      try {
        wallet::request_json(s.url(path), std::nullopt, ep, limit);
        ADD_FAILURE() << path << ": accepted";
      } catch (const NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("demasiado grande"), std::string::npos) << e.what();
      }
    }
  }
}

// A server that stops sending, before its headers or in the middle of its
// body, or one that trickles in byte by byte, fails the request once the
// (here shortened) time-out passes, counted from the request's start. The
// server would answer in full after 20 s, so a missing time-out shows as a
// request that succeeds.
TEST(Request, StalledServerFailsAfterTheTimeout) {
  TestServer s;
  s.http().Get("/silent", [&s](const httplib::Request&, httplib::Response& res) {
    s.gate().wait();
    fake::reply_json(res, J("{}"));
  });
  s.http().Get("/half", [&s](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&s](size_t offset, httplib::DataSink& sink) {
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
  // Never silent for long, never done: one blank every 100 ms for 20 s.
  s.http().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return offset < 200 && sink.write(offset == 0 ? "{" : " ", 1);
    });
  });
  s.start();
  const Endpoints ep = endpoints("", "", 1);
  for (const char* path : {"/silent", "/half", "/drip"}) {
    SCOPED_TRACE(path);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(wallet::request_json(s.url(path), std::nullopt, ep), wallet::TimedOut);
    // The time-out counts from the start, not from the last byte.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  }
  EXPECT_THROW(wallet::request_json(s.url("/silent-post"), J(R"({"hex": "00"})"), ep), wallet::TimedOut);
}

TEST(Request, RefusedBeforeConnecting) {
  // Plain http leaves this machine only in the clear, so it is refused
  // outright; other schemes are never spoken. None of these is contacted:
  // the refusal is ours, not a connection failure.
  const Endpoints ep = endpoints("", "");
  for (const char* url :
       {"http://10.0.0.1/wallet/api/?action=fees", "http://example.invalid/api", "http://192.168.1.1:80/",
        "HTTP://example.invalid/", "http://[2001:db8::1]/", "http://128.0.0.1/"}) {
    try {
      wallet::request_json(url, std::nullopt, ep);
      ADD_FAILURE() << url << ": accepted";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("sin cifrar"), std::string::npos) << url << ": " << e.what();
    }
  }
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "gopher://127.0.0.1/", "not a url", ""}) {
    EXPECT_THROW(wallet::request_json(url, std::nullopt, ep), NetworkError) << url;
  }
}

TEST(Request, LoopbackHosts) {
  using wallet::detail::is_loopback_host;
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.4", "[::1]", "::1", "[::ffff:127.0.0.1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"", "128.0.0.1", "10.0.0.1", "0.0.0.0", "localhost.example.com", "example.invalid", "[::2]",
                           "[::]", "127.0.0.1.example.com"})
    EXPECT_FALSE(is_loopback_host(host)) << host;

  // "localhost" is as good as the address.
  TestServer s;
  s.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J("1")); });
  s.start();
  EXPECT_EQ(
      wallet::request_json("http://localhost:" + std::to_string(s.port()) + "/ok", std::nullopt, endpoints("", "")),
      J("1"));
}

TEST(Request, ConnectionRefusedIsANetworkError) {
  fake::ClosedPort closed;
  EXPECT_THROW(wallet::request_json(closed.url("/x"), std::nullopt, endpoints("", "")), NetworkError);
}

TEST(Request, TlsCertificateIsVerified) {
  const fake::SelfSignedCert own, other;
  TestServer s(own.cert(), own.key());
  s.http().Get("/ok",
               [](const httplib::Request&, httplib::Response& res) { fake::reply_json(res, J(R"({"tls": true})")); });
  s.start();
  Endpoints ep = endpoints("", "");
  const std::string url = s.url("/ok");
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);

  // Unknown issuer: refused.
  EXPECT_THROW(wallet::request_json(url, std::nullopt, ep), NetworkError);
  ep.ca_file = other.cert();
  EXPECT_THROW(wallet::request_json(url, std::nullopt, ep), NetworkError);
  // Trusted: accepted, for the name the certificate carries only.
  ep.ca_file = own.cert();
  EXPECT_EQ(wallet::request_json(url, std::nullopt, ep), J(R"({"tls": true})"));
  EXPECT_THROW(wallet::request_json("https://localhost:" + std::to_string(s.port()) + "/ok", std::nullopt, ep),
               NetworkError);
  EXPECT_EQ(s.paths(), std::vector<std::string>{"/ok"});
}

}  // namespace
