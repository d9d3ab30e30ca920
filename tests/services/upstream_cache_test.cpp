// The backend's upstream cache on its own: reuse within the time to live,
// one fetch for callers in flight together, failures never kept (and an
// abandoned fetch asked again), forget() against answers from before it, and
// the bound on what is held.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "services/backend/upstream.h"
#include "services/backend/upstream_cache.h"

namespace {

using namespace std::chrono_literals;
using services::UpstreamCache;

// An answer holding the text of v, counted at bytes.
UpstreamCache::Answer answer(int v, std::size_t bytes = 10) { return {std::to_string(v), bytes}; }

// The value an answer holds, as answer() wrote it.
int value(const std::shared_ptr<const UpstreamCache::Answer>& a) { return std::stoi(std::get<std::string>(a->value)); }

TEST(UpstreamCache, ReusesAnAnswerForItsTimeToLive) {
  UpstreamCache cache(1 << 20);
  int calls = 0;
  auto fetch = [&] { return answer(++calls); };
  EXPECT_EQ(value(cache.get("a", 200ms, fetch)), 1);
  EXPECT_EQ(value(cache.get("a", 200ms, fetch)), 1);
  EXPECT_EQ(value(cache.get("b", 200ms, fetch)), 2);
  EXPECT_EQ(value(cache.get("z", 0ms, fetch)), 3);
  EXPECT_EQ(value(cache.get("z", 0ms, fetch)), 4) << "a zero time to live keeps nothing";
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(cache.fresh("a"));
  EXPECT_EQ(value(cache.get("a", 200ms, fetch)), 5);
}

TEST(UpstreamCache, CallersInFlightTogetherShareOneFetchAndItsFailure) {
  UpstreamCache cache(1 << 20);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto failing = [&]() -> UpstreamCache::Answer {
    ++calls;
    released.wait();
    throw std::runtime_error("upstream down");
  };
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 6; ++i)
    callers.push_back(std::async(std::launch::async, [&] {
      try {
        cache.get("k", 10s, failing);
        return false;
      } catch (const std::runtime_error&) {
        return true;
      }
    }));
  while (calls == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  release.set_value();
  for (auto& c : callers) EXPECT_TRUE(c.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value(cache.get("k", 10s, [] { return answer(7); })), 7) << "the failure was not kept";
}

TEST(UpstreamCache, ForgetDropsAnswersAndKeepsNoneFromBeforeIt) {
  UpstreamCache cache(1 << 20);
  cache.get("/address/a", 10s, [] { return answer(1); });
  cache.get("/address/c", 10s, [] { return answer(2); });
  std::promise<void> release;
  auto slow = std::async(std::launch::async, [&] {
    return cache.get("/address/b", 10s, [&] {
      release.get_future().wait();
      return answer(3);
    });
  });
  while (!cache.fresh("/address/a")) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the slow fetch has begun
  cache.forget({"/address/a", "/address/b"});
  EXPECT_FALSE(cache.fresh("/address/a"));
  EXPECT_TRUE(cache.fresh("/address/c")) << "only the keys named are forgotten";
  // A caller after forget() does not join the fetch from before it.
  EXPECT_EQ(value(cache.get("/address/b", 10s, [] { return answer(4); })), 4);
  release.set_value();
  EXPECT_EQ(value(slow.get()), 3);
  EXPECT_EQ(value(cache.get("/address/b", 10s, [] { return answer(5); })), 4);
}

TEST(UpstreamCache, HoldsNoMoreThanItsBound) {
  UpstreamCache cache(10000);
  for (int i = 0; i < 100; ++i) cache.get("k" + std::to_string(i), 10s + i * 1ms, [&] { return answer(i, 700); });
  EXPECT_LE(cache.bytes_held(), 10000u);
  EXPECT_TRUE(cache.fresh("k99"));
  EXPECT_FALSE(cache.fresh("k0")) << "the entry nearest its end went first";
  cache.get("big", 10s, [] { return answer(0, 1200); });  // above an eighth: passed on, not kept
  EXPECT_FALSE(cache.fresh("big"));
  // Each entry counts its key and its own bookkeeping beside its answer.
  UpstreamCache small(1 << 20);
  small.get(std::string(100, 'k'), 10s, [] { return answer(0, 1); });
  EXPECT_GT(small.bytes_held(), 200u);
}

// A fetch given up by the request that began it (CallAbandoned) is not
// handed to the others waiting for it: they ask afresh.
TEST(UpstreamCache, AnAbandonedFetchIsAskedAgainByThoseWaiting) {
  UpstreamCache cache(1 << 20);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto abandoning = std::async(std::launch::async, [&] {
    try {
      cache.get("k", 10s, [&]() -> UpstreamCache::Answer {
        ++calls;
        released.wait();
        throw services::CallAbandoned("request given up");
      });
    } catch (const services::CallAbandoned&) {
      return true;
    }
    return false;
  });
  while (calls == 0) std::this_thread::sleep_for(1ms);
  auto waiting = std::async(std::launch::async, [&] { return value(cache.get("k", 10s, [&] { return answer(++calls); })); });
  std::this_thread::sleep_for(50ms);  // joined the first fetch
  release.set_value();
  EXPECT_TRUE(abandoning.get());
  EXPECT_EQ(waiting.get(), 2);
  EXPECT_EQ(calls, 2);
}

}  // namespace
