// Answers from the upstream, kept for a while and shared: identical questions
// in flight at once are asked once (the others wait for that answer), and an
// answer is reused until its time to live ends. What is kept is counted at the
// memory it holds (the answer, its key and the entry's own bookkeeping), and
// that is what the bound bounds; the entries nearest their end go first.
// Failures are never kept. Safe to share by threads.
//
// Every value is plain data with a text form (a summary's counts, compact
// JSON text, a list of compact items), and every call names one key: a store
// shared by several backends (keys with an expiry, a marker per fetch in
// flight) could stand behind this interface.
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

#include "services/backend/upstream_answer.h"

namespace services {

class UpstreamCache {
 public:
  using Clock = std::chrono::steady_clock;

  // What is kept of one answer: an address's summary, a text (a compact JSON
  // list, a raw transaction, fee estimates), or a list of transactions.
  using Kept = std::variant<AddressSummary, std::string, TxList>;
  struct Answer {
    Kept value;
    std::size_t bytes = 0;  // the memory value holds
  };
  // value, with the memory it holds counted.
  static Answer answer_of(Kept value);

  // max_bytes bounds the memory held; one answer above an eighth of it is
  // passed on but not kept.
  explicit UpstreamCache(std::size_t max_bytes);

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
  // fetches and never waits for a fetch.
  std::shared_ptr<const Answer> peek(const std::string& key) const;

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
  void erase_locked(std::unordered_map<std::string, Entry>::iterator it);

  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::multimap<Clock::time_point, std::string> by_expiry_;
  std::unordered_map<std::string, Pending> in_flight_;
  std::uint64_t next_id_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace services
