// What the backend may ask of its upstream: a client's allowance of lookups,
// the order in which waiting calls get their turn, and the pause an upstream
// asks for. The budget alone, without HTTP (see backend_budget_test for the
// running server).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/backend/upstream.h"
#include "services/backend/upstream_budget.h"

namespace {

using namespace std::chrono_literals;
using services::CallerScope;
using services::UpstreamBudget;
using services::UpstreamLimits;

// No pace, an allowance of 10 that grows back only once a day.
UpstreamLimits still_limits() {
  UpstreamLimits l;
  l.rate = 0;
  l.client_burst = 10;
  l.client_rate = 1.0 / 86400;
  return l;
}

TEST(ParseRetryAfter, ReadsSecondsAndDates) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(services::parse_retry_after("120", now), 120s);
  EXPECT_EQ(services::parse_retry_after(" 0 ", now), 0s);
  EXPECT_EQ(services::parse_retry_after("Sun, 06 Nov 1994 08:51:37 GMT", now), 120s);
  EXPECT_EQ(services::parse_retry_after("Sun, 06 Nov 1994 08:40:00 GMT", now), 0s);  // already past
  EXPECT_GE(*services::parse_retry_after("99999999999999999999", now), 86400s);
  EXPECT_FALSE(services::parse_retry_after("", now));
  EXPECT_FALSE(services::parse_retry_after("-5", now));
  EXPECT_FALSE(services::parse_retry_after("soon", now));
  EXPECT_FALSE(services::parse_retry_after("Sun, 06 Nov 1994 08:51:37 CET", now));
}

TEST(UpstreamBudget, ChargesEachClientItsOwnAllowance) {
  UpstreamBudget budget(still_limits());
  {
    CallerScope a(budget, "192.0.2.1");
    for (int i = 0; i < 10; ++i) budget.before_call();
    EXPECT_THROW(budget.before_call(), services::UpstreamError);
    ASSERT_TRUE(a.refusal());
    EXPECT_EQ(a.refusal()->status, 429);
    EXPECT_GE(a.refusal()->retry_after, 3600s);
  }
  {
    CallerScope b(budget, "192.0.2.2");
    EXPECT_NO_THROW(budget.before_call());
    EXPECT_FALSE(b.refusal());
  }
  // The allowance belongs to the client, not to one request of it.
  CallerScope a_again(budget, "192.0.2.1");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  // A thread that names no client pays nothing.
  std::thread([&] { EXPECT_NO_THROW(budget.before_call()); }).join();
}

TEST(UpstreamBudget, AdmitsWholeBatchesAndLetsCachedOnesThrough) {
  UpstreamBudget budget(still_limits());
  CallerScope first(budget, "192.0.2.1");
  EXPECT_FALSE(first.admit(8));
  for (int i = 0; i < 8; ++i) budget.before_call();  // drawn from what admit set aside
  // Used addresses cost more calls than the batch was admitted for: it may finish.
  budget.before_call();
  budget.before_call();
  budget.before_call();
  EXPECT_FALSE(first.refusal());

  CallerScope second(budget, "192.0.2.1");
  auto refused = second.admit(5);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_FALSE(second.admit(0));  // a batch the cache answers whole costs nothing

  // More than a whole allowance passes on a full one, and only then.
  CallerScope big(budget, "192.0.2.9");
  EXPECT_FALSE(big.admit(25));
  CallerScope big_again(budget, "192.0.2.9");
  EXPECT_TRUE(big_again.admit(25));
}

TEST(UpstreamBudget, CarriesTheCallerToWorkerThreads) {
  UpstreamBudget budget(still_limits());
  CallerScope a(budget, "192.0.2.1");
  std::atomic<int> refused{0};
  auto work = services::carry_caller([&] {
    for (int i = 0; i < 6; ++i) {
      try {
        budget.before_call();
      } catch (const services::UpstreamError&) {
        ++refused;
      }
    }
  });
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(refused, 2);  // twelve calls against an allowance of ten
  EXPECT_EQ(a.refusal()->status, 429);
}

TEST(UpstreamBudget, AnUpstreamsPauseStopsEveryCall) {
  UpstreamBudget budget(still_limits());
  budget.after_reply(503, "");  // a bare 503 names no pause
  EXPECT_NO_THROW(budget.before_call());
  budget.after_reply(200, "60");
  EXPECT_NO_THROW(budget.before_call());
  {
    CallerScope a(budget, "192.0.2.1");
    budget.after_reply(429, "120");
    ASSERT_TRUE(a.refusal());
    EXPECT_EQ(a.refusal()->status, 503);
    EXPECT_EQ(a.refusal()->retry_after, 120s);
  }
  CallerScope b(budget, "192.0.2.2");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  ASSERT_TRUE(b.refusal());
  EXPECT_EQ(b.refusal()->status, 503);
  EXPECT_GE(b.refusal()->retry_after, 119s);
  auto admitted = b.admit(3);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 503);
  EXPECT_FALSE(b.admit(0));  // answers from the cache still flow
}

TEST(UpstreamBudget, APauseIsBounded) {
  UpstreamLimits limits = still_limits();
  limits.max_pause = 1s;
  UpstreamBudget budget(limits);
  budget.after_reply(429, "86400");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  std::this_thread::sleep_for(1100ms);
  EXPECT_NO_THROW(budget.before_call());
}

// Two calls wait for the same turn: the one whose client has asked less goes
// first, although it came second.
TEST(UpstreamBudget, TheClientThatAskedLessGoesFirst) {
  UpstreamLimits limits;
  limits.rate = 2;  // a turn every 500 ms, none saved up
  limits.client_burst = 100;
  limits.client_rate = 1.0 / 86400;
  limits.max_wait = 5s;
  UpstreamBudget budget(limits);
  budget.before_call();  // the one turn there was

  std::atomic<int> order{0};
  int heavy_place = 0, light_place = 0;
  std::thread heavy([&] {
    CallerScope c(budget, "192.0.2.1");
    EXPECT_FALSE(c.admit(90));
    budget.before_call();
    heavy_place = ++order;
  });
  std::this_thread::sleep_for(100ms);
  std::thread light([&] {
    CallerScope c(budget, "192.0.2.2");
    budget.before_call();
    light_place = ++order;
  });
  heavy.join();
  light.join();
  EXPECT_EQ(light_place, 1);
  EXPECT_EQ(heavy_place, 2);
}

TEST(UpstreamBudget, NoTurnInTimeIsRefused) {
  UpstreamLimits limits;
  limits.rate = 1;
  limits.max_wait = 200ms;
  UpstreamBudget budget(limits);
  budget.before_call();
  CallerScope c(budget, "192.0.2.1");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  ASSERT_TRUE(c.refusal());
  EXPECT_EQ(c.refusal()->status, 503);
}

}  // namespace
