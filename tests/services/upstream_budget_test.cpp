// What the backend may ask of its upstream: a client's allowance of lookups,
// the order in which waiting calls get their turn (or are refused at once),
// the pause an upstream asks for and the pace it sets, and what one request
// may hold and how it stops. The budget alone, without HTTP (see backend_budget_test for the
// running server).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "services/backend/upstream.h"
#include "services/backend/shared_budget.h"
#include "services/backend/upstream_budget.h"

#include "redis_process.h"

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
    budget.after_reply(429, "20");
    ASSERT_TRUE(a.refusal());
    EXPECT_EQ(a.refusal()->status, 503);
    EXPECT_EQ(a.refusal()->retry_after, 20s);
  }
  CallerScope b(budget, "192.0.2.2");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  ASSERT_TRUE(b.refusal());
  EXPECT_EQ(b.refusal()->status, 503);
  EXPECT_GE(b.refusal()->retry_after, 19s);
  auto admitted = b.admit(3);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 503);
  EXPECT_FALSE(b.admit(0));  // answers from the cache still flow
}

TEST(UpstreamBudget, APauseIsBounded) {
  {
    // By default an upstream may stop every call for tens of seconds, not minutes.
    UpstreamBudget budget(UpstreamLimits{});
    CallerScope a(budget, "192.0.2.1");
    budget.after_reply(429, "300");
    ASSERT_TRUE(a.refusal());
    EXPECT_EQ(a.refusal()->retry_after, 30s);
  }
  UpstreamLimits limits = still_limits();
  limits.max_pause = 1s;
  UpstreamBudget budget(limits);
  budget.after_reply(429, "86400");
  EXPECT_THROW(budget.before_call(), services::UpstreamError);
  std::this_thread::sleep_for(1100ms);
  EXPECT_NO_THROW(budget.before_call());
}

// A 429 halves the pace, once for every pause however many calls under way
// answer 429 with it; the pace then grows back a step at a time.
TEST(UpstreamBudget, ThePaceFallsOnA429AndGrowsBack) {
  UpstreamLimits limits;
  limits.rate = 40;
  limits.max_pause = 1s;
  limits.recover_every = 100ms;
  limits.recover_share = 0.25;
  UpstreamBudget budget(limits);
  EXPECT_EQ(budget.pace(), 40);
  budget.after_reply(429, "1");
  budget.after_reply(429, "1");
  budget.after_reply(429, "");
  EXPECT_EQ(budget.pace(), 20);
  budget.after_reply(503, "1");  // a 503 pauses but does not say the pace is too high
  EXPECT_EQ(budget.pace(), 20);
  // No growth during the pause; after it, a quarter of the rate every 100 ms.
  std::this_thread::sleep_for(1500ms);
  EXPECT_NO_THROW(budget.before_call());  // the pace is only brought up to date when used
  const double grown = budget.pace();
  EXPECT_GT(grown, 20);
  EXPECT_LE(grown, 40);
  std::this_thread::sleep_for(500ms);
  EXPECT_NO_THROW(budget.before_call());
  EXPECT_EQ(budget.pace(), 40);
  // And down again on the next one, from where it stands.
  budget.after_reply(429, "1");
  EXPECT_EQ(budget.pace(), 20);
}

// Two calls wait for the same turn: the one whose client has asked less goes
// first, although it came second.
// A turn every 500 ms, none saved up, and an allowance of 100.
UpstreamLimits slow_pace() {
  UpstreamLimits limits;
  limits.rate = 2;
  limits.client_burst = 100;
  limits.client_rate = 1.0 / 86400;
  limits.max_wait = 5s;
  return limits;
}

// A client that has asked for 90 lookups waits for its turn; one that has
// asked for none comes 100 ms later and goes first.
void expect_the_lighter_client_first(UpstreamBudget& budget) {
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

TEST(UpstreamBudget, TheClientThatAskedLessGoesFirst) {
  UpstreamBudget budget(slow_pace());
  expect_the_lighter_client_first(budget);
}

// Sharing its budgets through Redis, a backend still puts the calls of a
// client that spent much there behind those of one that spent little.
TEST(UpstreamBudget, TheClientThatAskedLessGoesFirstWhenRedisKeepsTheAllowances) {
  RedisProcess redis;
  services::RedisLink link({redis.socket()});
  services::SharedBudget shared(link);
  UpstreamBudget budget(slow_pace(), &shared, 1);
  expect_the_lighter_client_first(budget);
}

// A call waiting for its turn is refused as soon as the line ahead of it is
// too long for a turn to come within max_wait (calls of clients that asked
// less went before it), instead of holding its thread until then.
TEST(UpstreamBudget, ACallThatCannotGetATurnInTimeIsRefusedAtOnce) {
  UpstreamLimits limits;
  limits.rate = 2;
  limits.client_burst = 100;
  limits.client_rate = 1.0 / 86400;
  limits.max_wait = 5s;
  UpstreamBudget budget(limits);
  budget.before_call();  // the one turn there was

  std::promise<void> done;
  auto behind = std::async(std::launch::async, [&] {
    CallerScope c(budget, "192.0.2.2");
    EXPECT_FALSE(c.admit(95));  // it has asked much: little allowance left
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(budget.before_call(), services::UpstreamError);
    done.set_value();
    EXPECT_TRUE(c.refusal() && c.refusal()->status == 503);
    return std::chrono::steady_clock::now() - began;
  });
  std::this_thread::sleep_for(100ms);
  // Sixty calls of a client that asked nothing yet go before it: thirty seconds of turns.
  std::thread ahead([&] {
    CallerScope r(budget, "192.0.2.1");
    std::vector<std::thread> lanes;
    for (int i = 0; i < 60; ++i)
      lanes.emplace_back(services::carry_caller([&] {
        try {
          budget.before_call();
        } catch (const services::UpstreamError&) {
        }
      }));
    done.get_future().wait();
    services::give_up_request();
    for (auto& t : lanes) t.join();
  });
  EXPECT_LT(behind.get(), 2s) << "it waited for a turn that could not come";
  ahead.join();
}

// A request that gives up stops its calls waiting for a turn, and those it
// would make next, with CallAbandoned.
TEST(UpstreamBudget, ARequestThatGivesUpStopsItsCalls) {
  UpstreamLimits limits;
  limits.rate = 2;
  limits.max_wait = 5s;
  UpstreamBudget budget(limits);
  budget.before_call();
  CallerScope c(budget, "192.0.2.1");
  auto waiting = std::async(std::launch::async, services::carry_caller([&] {
    EXPECT_THROW(budget.before_call(), services::CallAbandoned);
  }));
  std::this_thread::sleep_for(100ms);
  const auto began = std::chrono::steady_clock::now();
  services::give_up_request();
  waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_THROW(budget.before_call(), services::CallAbandoned);
  EXPECT_EQ(budget.take_bytes(1), UpstreamBudget::Bytes::Abandoned);
  EXPECT_FALSE(budget.wanted());
}

// What a request may hold of upstream answers is counted as they arrive;
// past it the request gives up.
TEST(UpstreamBudget, AnswerBytesAreBoundedPerRequest) {
  UpstreamBudget budget(still_limits());
  EXPECT_EQ(budget.take_bytes(1 << 30), UpstreamBudget::Bytes::Ok);  // no request: no bound
  CallerScope c(budget, "192.0.2.1", 1000);
  EXPECT_EQ(budget.take_bytes(600), UpstreamBudget::Bytes::Ok);
  EXPECT_EQ(budget.take_bytes(400), UpstreamBudget::Bytes::Ok);
  EXPECT_EQ(budget.take_bytes(1), UpstreamBudget::Bytes::TooLarge);
  EXPECT_FALSE(budget.wanted());
  EXPECT_THROW(budget.before_call(), services::CallAbandoned);
  {
    CallerScope other(budget, "192.0.2.1", 1000);  // another request of the same client
    EXPECT_TRUE(budget.wanted());
    EXPECT_EQ(budget.take_bytes(10), UpstreamBudget::Bytes::Ok);
  }
}

}  // namespace
