// The backend's upstream cache on its own: reuse within the time to live,
// one fetch for callers in flight together, failures never kept, forget()
// against answers from before it, and the bound on bytes held.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "services/backend/upstream_cache.h"

namespace {

using namespace std::chrono_literals;
using services::UpstreamCache;

UpstreamCache::Answer answer(int v, std::size_t bytes = 10) { return {nlohmann::ordered_json(v), bytes}; }

TEST(UpstreamCache, ReusesAnAnswerForItsTimeToLive) {
  UpstreamCache cache(1 << 20);
  int calls = 0;
  auto fetch = [&] { return answer(++calls); };
  EXPECT_EQ(cache.get("a", 200ms, fetch)->value, 1);
  EXPECT_EQ(cache.get("a", 200ms, fetch)->value, 1);
  EXPECT_EQ(cache.get("b", 200ms, fetch)->value, 2);
  EXPECT_EQ(cache.get("z", 0ms, fetch)->value, 3);
  EXPECT_EQ(cache.get("z", 0ms, fetch)->value, 4) << "a zero time to live keeps nothing";
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(cache.fresh("a"));
  EXPECT_EQ(cache.get("a", 200ms, fetch)->value, 5);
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
  EXPECT_EQ(cache.get("k", 10s, [] { return answer(7); })->value, 7) << "the failure was not kept";
}

TEST(UpstreamCache, ForgetDropsAnswersAndKeepsNoneFromBeforeIt) {
  UpstreamCache cache(1 << 20);
  cache.get("/address/a", 10s, [] { return answer(1); });
  cache.get("/tx/t", 10s, [] { return answer(2); });
  std::promise<void> release;
  auto slow = std::async(std::launch::async, [&] {
    return cache.get("/address/b", 10s, [&] {
      release.get_future().wait();
      return answer(3);
    });
  });
  while (!cache.fresh("/address/a")) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the slow fetch has begun
  cache.forget("/address/");
  EXPECT_FALSE(cache.fresh("/address/a"));
  EXPECT_TRUE(cache.fresh("/tx/t"));
  // A caller after forget() does not join the fetch from before it.
  EXPECT_EQ(cache.get("/address/b", 10s, [] { return answer(4); })->value, 4);
  release.set_value();
  EXPECT_EQ(slow.get()->value, 3);
  EXPECT_EQ(cache.get("/address/b", 10s, [] { return answer(5); })->value, 4);
}

TEST(UpstreamCache, HoldsNoMoreThanItsBound) {
  UpstreamCache cache(1000);
  for (int i = 0; i < 100; ++i) cache.get("k" + std::to_string(i), 10s + i * 1ms, [&] { return answer(i, 100); });
  EXPECT_LE(cache.bytes_held(), 1000u);
  EXPECT_TRUE(cache.fresh("k99"));
  EXPECT_FALSE(cache.fresh("k0")) << "the entry nearest its end went first";
  cache.get("big", 10s, [] { return answer(0, 200); });  // above an eighth: passed on, not kept
  EXPECT_FALSE(cache.fresh("big"));
}

}  // namespace
