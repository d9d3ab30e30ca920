// Answers from the upstream, kept for a while and shared: identical questions
// in flight at once are asked once (the others wait for that answer), and an
// answer is reused until its time to live ends. The bytes held are bounded;
// the entries nearest their end go first. Failures are never kept. Safe to
// share by threads.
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

#include <nlohmann/json.hpp>

namespace services {

class UpstreamCache {
 public:
  using Clock = std::chrono::steady_clock;

  struct Answer {
    nlohmann::ordered_json value;
    std::size_t bytes = 0;  // what the upstream sent, for the bound
  };

  // max_bytes bounds the answers held; one answer above an eighth of it is
  // passed on but not kept.
  explicit UpstreamCache(std::size_t max_bytes);

  // The answer for key: a kept one still within its time to live, the one a
  // fetch already in flight brings, or fetch()'s own. The time to live counts
  // from when the fetch began, so an answer is never older than ttl plus one
  // fetch. A zero ttl only joins fetches in flight. Whatever fetch throws
  // reaches every caller waiting on it, and nothing is kept.
  std::shared_ptr<const Answer> get(const std::string& key, Clock::duration ttl, const std::function<Answer()>& fetch);

  // Drops every kept answer whose key starts with prefix, and keeps none from
  // fetches that began before this call: after it, a caller gets news at
  // least as new as the call. Later callers do not join those fetches.
  void forget(const std::string& prefix);

  // True when key has a kept answer within its time to live.
  bool fresh(const std::string& key) const;

  // The kept answer for key within its time to live, or nullptr; never fetches.
  std::shared_ptr<const Answer> peek(const std::string& key) const;

  // Keeps answer under key for ttl from now, as get() keeps what it fetched
  // (an answer above an eighth of the bound is not kept).
  void put(const std::string& key, Answer answer, Clock::duration ttl);

  std::size_t bytes_held() const;

 private:
  struct Entry {
    std::shared_ptr<const Answer> answer;
    Clock::time_point expires;
  };
  void keep_locked(const std::string& key, std::shared_ptr<const Answer> answer, Clock::time_point expires);
  void erase_locked(std::unordered_map<std::string, Entry>::iterator it);

  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::multimap<Clock::time_point, std::string> by_expiry_;
  struct Pending {
    std::uint64_t generation;
    std::shared_future<std::shared_ptr<const Answer>> answer;
  };
  std::unordered_map<std::string, Pending> in_flight_;
  std::uint64_t generation_ = 0;  // moves on at each forget()
  std::size_t bytes_ = 0;
};

}  // namespace services
