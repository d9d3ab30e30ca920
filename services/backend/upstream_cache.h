// Answers from the upstream, kept for a while and shared: identical questions
// in flight at once are asked once (the others wait for that answer), and an
// answer is reused until its time to live ends. What is kept is counted at the
// memory it holds (the answer, its key and the entry's own bookkeeping), and
// that is what the bound bounds; the entries nearest their end go first.
// Failures are never kept. Safe to share by threads.
//
// Given a SharedAnswers (Redis), the cache is shared by every backend that
// uses it: an answer missing here is looked for there before the upstream is
// asked; what is fetched or put is stored there with the same time to live;
// when several backends miss a key at once, one fetches and the others wait
// for its answer; and forget() drops it there too. While Redis is down, the
// cache goes on alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "services/backend/shared_answers.h"
#include "services/backend/upstream_answer.h"

namespace services {

class UpstreamCache {
 public:
  using Clock = std::chrono::steady_clock;

  using Kept = KeptValue;
  struct Answer {
    Kept value;
    std::size_t bytes = 0;  // the memory value holds
  };
  // value, with the memory it holds counted.
  static Answer answer_of(Kept value);

  // max_bytes bounds the memory held; one answer above an eighth of it is
  // passed on but not kept. shared: nullptr, or the Redis behind this cache
  // (it must outlive the cache).
  explicit UpstreamCache(std::size_t max_bytes, SharedAnswers* shared = nullptr);

  // The answer for key: a kept one still within its time to live, the one a
  // fetch already in flight brings, or fetch()'s own. The time to live counts
  // from when the fetch began, so an answer is never older than ttl plus one
  // fetch. A zero ttl only joins fetches in flight. Whatever fetch throws
  // reaches every caller waiting on it, and nothing is kept; except
  // CallAbandoned (the request that began the fetch gave it up), after which
  // the callers waiting on it fetch afresh.
  std::shared_ptr<const Answer> get(const std::string& key, Clock::duration ttl, const std::function<Answer()>& fetch);

  // Drops the kept answers of keys, and keeps none from their fetches in
  // flight: after it, a caller gets news at least as new as the call. Later
  // callers do not join those fetches.
  void forget(const std::vector<std::string>& keys);

  // True when key has a kept answer within its time to live.
  bool fresh(const std::string& key) const;

  // The kept answer for key within its time to live, or nullptr; never
  // fetches, never waits for a fetch and never asks Redis.
  std::shared_ptr<const Answer> peek(const std::string& key) const;

  // As peek(), then, when this cache holds none, the answer Redis holds (kept
  // here from then on). May wait for Redis, within its time-out.
  std::shared_ptr<const Answer> find(const std::string& key);

  // How many of keys neither this cache nor Redis holds an answer for (one
  // round trip to Redis at most).
  std::size_t missing(const std::vector<std::string>& keys);

  // Keeps answer under key for ttl from now, as get() keeps what it fetched
  // (an answer above an eighth of the bound is not kept).
  void put(const std::string& key, std::shared_ptr<const Answer> answer, Clock::duration ttl);

  // Memory held by what is kept, as the bound counts it.
  std::size_t bytes_held() const;

 private:
  struct Entry {
    std::shared_ptr<const Answer> answer;
    Clock::time_point expires;
    std::size_t bytes;  // the answer with its key and bookkeeping
  };
  struct Pending {
    std::uint64_t id;
    std::shared_future<std::shared_ptr<const Answer>> answer;
  };
  void keep_locked(const std::string& key, std::shared_ptr<const Answer> answer, Clock::time_point expires);
  // fetch()'s answer through Redis: the one stored there, or another
  // backend's fetch waited for, or fetch() itself, its answer then stored.
  // Sets expires to when the answer's time to live ends.
  std::shared_ptr<const Answer> fetch_shared(const std::string& key, Clock::duration ttl,
                                             const std::function<Answer()>& fetch, Clock::time_point& expires);
  void erase_locked(std::unordered_map<std::string, Entry>::iterator it);

  const std::size_t max_bytes_;
  SharedAnswers* const shared_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::multimap<Clock::time_point, std::string> by_expiry_;
  std::unordered_map<std::string, Pending> in_flight_;
  std::uint64_t next_id_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace services
