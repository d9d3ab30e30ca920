// Waiting out an explorer that limits requests: Retry-After read in both of
// its forms, 429 and 503 asked again after the wait (or a short backoff),
// and the clear failure once the wait allowed runs out. Real servers on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/rate_limit.h"

namespace {

using namespace std::chrono_literals;
using fake::Json;
using fake::TestServer;
using std::chrono::milliseconds;
using wallet::RateLimited;
using wallet::WaitBudget;

// Runs a local server that refuses a set number of requests before answering, and checks how the
// wallet's patient requests react. The parsing of Retry-After and the arithmetic of the wait
// budget are tested on their own first. The request tests then build a Limited server and a
// RefreshScope, send one patient request through both, and compare the outcome with the budget
// left or the number of requests the server saw. The waits are really slept, so the successful
// cases take seconds.
std::string http_date(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  const auto now = std::chrono::system_clock::now();
  using wallet::detail::retry_after_wait;
  EXPECT_EQ(retry_after_wait("", now), std::nullopt);
  EXPECT_EQ(retry_after_wait("soon", now), std::nullopt);
  EXPECT_EQ(retry_after_wait("-5", now), std::nullopt);
  EXPECT_EQ(retry_after_wait("0", now), milliseconds(0));
  EXPECT_EQ(retry_after_wait("7", now), milliseconds(7000));
  // A count of seconds too large for a 64-bit integer must still read as a very long wait, neither
  // as no header nor as a wrapped, negative one.
  EXPECT_GT(*retry_after_wait("99999999999999999999999", now), milliseconds(std::chrono::hours(24 * 365)));
  const auto in_ten = *retry_after_wait(http_date(now + 10s), now);
  // An HTTP date holds whole seconds, so the fraction of now is lost: at 12:00:00.7 the header
  // says 12:00:10 and 9.3 s remain.
  EXPECT_GE(in_ten, 9s);
  EXPECT_LE(in_ten, 10s);
  EXPECT_EQ(retry_after_wait(http_date(now - 60s), now), milliseconds(0));
}

TEST(WaitBudget, TakesOnlyWhatFits) {
  WaitBudget budget(3s);
  EXPECT_TRUE(budget.take(2s));
  // A refused take must leave the budget as it was: 3 s less 2 s is 1 s, which 1500 ms does not
  // fit but the later 1 s uses up exactly. A wait of zero fits even then.
  EXPECT_FALSE(budget.take(1500ms));
  EXPECT_EQ(budget.left(), 1s);
  EXPECT_TRUE(budget.take(1s));
  EXPECT_TRUE(budget.take(0ms));
}

// A server answering `refusals` requests with status and Retry-After (none
// when empty), then {"ok": true}.
struct Limited {
  TestServer server;
  std::atomic<int> left;
  Limited(int refusals, int status, std::string retry_after) : left(refusals) {
    // The handler keeps this, so the object must stay where it was built; status and retry_after
    // are copied because they end with the constructor.
    server.http().Get("/api/thing", [this, status, retry_after](const httplib::Request&, httplib::Response& res) {
      // With 2 refusals the counter reads 2, 1, then 0, so the third request is answered. It is
      // atomic because handlers run on the server's threads.
      if (left-- > 0) {
        res.status = status;
        if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
        res.set_content("slow down", "text/plain");
        return;
      }
      fake::reply_json(res, Json::parse(R"({"ok": true})"));
    });
    server.start();
  }
  Json get(wallet::RefreshScope& scope) {
    return wallet::patient_req(server.url("/api/thing"), fake::endpoints("", server.url("/api")), scope,
                               wallet::ANSWER_SMALL);
  }
};

TEST(PatientRequest, WaitsAsAskedThenSucceeds) {
  const struct {
    const char* name;
    int refusals, status;
    const char* retry_after;
    milliseconds waited;  // taken from the budget
  } cases[] = {
      {"429 twice, 1 s each", 2, 429, "1", 2s},
      {"429 at once again", 3, 429, "0", 0s},
      {"503 without Retry-After: backoff of 1 s", 1, 503, "", 1s},
      {"503 with Retry-After", 1, 503, "1", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Limited svc(c.refusals, c.status, c.retry_after);
    wallet::RefreshScope scope(1, 60s);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(svc.get(scope), Json::parse(R"({"ok": true})"));
    EXPECT_GE(std::chrono::steady_clock::now() - began, c.waited);
    // The budget is charged the wait asked for, not the time elapsed, so this can be exact while
    // the clock gives only a lower bound.
    EXPECT_EQ(scope.waits().left(), 60s - c.waited);
    EXPECT_EQ(svc.server.seen().size(), static_cast<std::size_t>(c.refusals + 1));
  }
}

TEST(PatientRequest, GivesUpSayingTheServiceIsLimitingRequests) {
  const struct {
    const char* name;
    int status;
    const char* retry_after;
    milliseconds budget;
    std::size_t requests;
    const char* words;  // in the message
  } cases[] = {
      {"asks for longer than one wait may be", 429, "120", 60s, 1, "pide esperar 120 s"},
      {"the refresh's allowance runs out", 429, "1", 500ms, 1, "se ha agotado el tiempo"},
      {"refuses every try", 429, "0", 60s, 8, "tras 8 intentos"},
      {"503 after the backoffs", 503, "", 10s, 4, "tras 4 intentos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // More refusals than any case makes requests, so only the wallet's own limits can end the
    // loop.
    Limited svc(1000, c.status, c.retry_after);
    wallet::RefreshScope scope(1, c.budget);
    try {
      svc.get(scope);
      ADD_FAILURE() << "no failure";
    } catch (const RateLimited& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("está limitando las peticiones (HTTP " + std::to_string(c.status)), std::string::npos)
          << what;
      EXPECT_NE(what.find(c.words), std::string::npos) << what;
      EXPECT_EQ(what.find("/api/thing"), std::string::npos) << "the path may hold an address";
    }
    EXPECT_EQ(svc.server.seen().size(), c.requests);
  }
}

TEST(PatientRequest, OtherFailuresPassAtOnce) {
  // The Retry-After sent with the 404 must be ignored: one request, and nothing taken from the
  // default budget.
  Limited svc(1, 404, "1");
  wallet::RefreshScope scope;
  EXPECT_THROW(svc.get(scope), wallet::HttpError);
  EXPECT_EQ(svc.server.seen().size(), 1u);
  EXPECT_EQ(scope.waits().left(), wallet::MAX_RATE_WAIT);
}

}  // namespace
