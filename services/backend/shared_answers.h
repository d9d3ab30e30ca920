// Upstream answers kept in Redis, shared by every backend that uses the same
// server: an answer is stored under its key with its time to live, and a
// marker with an expiry tells other backends that one of them is fetching a
// key, so that they wait for its answer instead of asking the upstream too.
//
// Nothing read back is trusted: a value names its key and its form, must be
// no larger than a bound, and is read again as the upstream's answer would be
// (a summary's counts, a JSON list, transactions with their txids, a raw
// transaction that hashes to its txid); one that fails any of it is a miss.
// Every call goes through RedisLink and so gives up at once while Redis is
// down: a miss, or "fetch it yourself". Safe to share by threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/backend/redis_link.h"
#include "services/backend/upstream_answer.h"

namespace services {

class SharedAnswers {
 public:
  // fetch_bound: the longest one fetch may take (the upstream time-out); a
  // marker lasts that long at most, and no one waits on it longer.
  SharedAnswers(RedisLink& link, std::chrono::milliseconds fetch_bound);

  struct Found {
    KeptValue value;
    std::chrono::milliseconds left;  // of its time to live
  };

  // The answer kept under key, when there is a sound one.
  std::optional<Found> find(const std::string& key);

  // For each key, whether Redis holds an answer (unchecked), in one round
  // trip; nullopt when Redis cannot say.
  std::optional<std::vector<bool>> holds(const std::vector<std::string>& keys);

  // Keeps value under key for ttl (not at all above the size bound or for a
  // ttl under a millisecond); with ours, also takes down the key's marker.
  void store(const std::string& key, const KeptValue& value, std::chrono::milliseconds ttl, bool ours);

  // Before fetching key: Ours (we set the marker; store() or release() takes
  // it down), Theirs (another backend is fetching it: await()), or Alone
  // (Redis cannot say: fetch without a marker).
  enum class Claim { Ours, Theirs, Alone };
  Claim claim(const std::string& key);
  void release(const std::string& key);

  // The answer another backend is fetching, once it is stored; nullopt when
  // its marker goes without one (that fetch failed), Redis fails, or at
  // deadline (bounded by fetch_bound from now).
  std::optional<Found> await(const std::string& key, std::chrono::steady_clock::time_point deadline);

  // Drops the answers kept under keys.
  void forget(const std::vector<std::string>& keys);

  // The text stored for value under key, and what a stored text reads as
  // for key (nullopt: a miss). Exposed for tests.
  static std::string encode(const std::string& key, const KeptValue& value);
  static std::optional<KeptValue> decode(const std::string& key, const std::string& text);

 private:
  RedisLink& link_;
  const std::chrono::milliseconds fetch_bound_;
};

// The Redis key under which the answer for key is kept, and its marker's.
std::string shared_answer_key(const std::string& key);
std::string shared_marker_key(const std::string& key);

}  // namespace services
