/*
 * Keeps upstream answers in memory by key until they expire, and lets threads that want the same
 * key at once share one fetch. get() tries a live entry, then a fetch in flight to wait on, and
 * otherwise runs the fetch itself with the mutex released. Stored entries sit in two maps, by key
 * and by expiry, with their sizes summed in bytes_; keep_locked() and erase_locked() change all
 * three together and need the mutex held.
 */
#include "services/backend/upstream_cache.h"

#include "services/backend/upstream.h"

namespace services {

namespace {

// An entry's own cost beside its answer: the two map nodes and the key they
// each hold, the answer's shared block.
constexpr std::size_t kEntryCost = 256;

std::size_t entry_bytes(const std::string& key, const UpstreamCache::Answer& answer) {
  return answer.bytes + 2 * key.size() + kEntryCost;
}

}  // namespace

UpstreamCache::Answer UpstreamCache::answer_of(Kept value) {
  Answer a{std::move(value), 0};
  a.bytes = std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AddressSummary>)
          return sizeof v;
        else
          return held_bytes(v);
      },
      a.value);
  return a;
}

UpstreamCache::UpstreamCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

std::shared_ptr<const UpstreamCache::Answer> UpstreamCache::get(const std::string& key, Clock::duration ttl,
                                                                const std::function<Answer()>& fetch) {
  for (;;) {
    std::promise<std::shared_ptr<const Answer>> promise;
    std::unique_lock lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (it->second.expires > Clock::now()) return it->second.answer;
      erase_locked(it);
    }
    if (auto it = in_flight_.find(key); it != in_flight_.end()) {
      auto pending = it->second.answer;
      // Waiting with the mutex held would block every other key for as long as the fetch runs. The
      // future was copied first because the map entry may be erased meanwhile.
      lock.unlock();
      try {
        return pending.get();  // rethrows the fetcher's failure
      } catch (const CallAbandoned&) {
        // The failed fetcher sets its exception before it removes its entry, so this may meet the
        // same failure again until the entry is gone.
        continue;  // that fetch's request went away: ask afresh
      }
    }
    const std::uint64_t id = next_id_++;
    in_flight_.insert_or_assign(key, Pending{id, promise.get_future().share()});
    lock.unlock();
    // Only this fetch's own entry is removed: forget() may have dropped it,
    // and a newer fetch replaced it.
    auto still_ours_locked = [&] {
      auto it = in_flight_.find(key);
      if (it == in_flight_.end() || it->second.id != id) return false;
      in_flight_.erase(it);
      return true;
    };

    // The lifetime counts from before the fetch: with a ttl of 5 s, a fetch of 2 s leaves 3 s, and
    // one of 5 s or more is not kept.
    const Clock::time_point began = Clock::now();
    std::shared_ptr<const Answer> answer;
    try {
      answer = std::make_shared<const Answer>(fetch());
    } catch (...) {
      promise.set_exception(std::current_exception());
      lock.lock();
      still_ours_locked();
      throw;
    }
    promise.set_value(answer);
    lock.lock();
    // An answer whose key was forgotten during the fetch still reaches its waiters but is not
    // stored, as it may predate the change.
    if (still_ours_locked() && ttl > Clock::duration::zero()) keep_locked(key, answer, began + ttl);
    return answer;
  }
}

void UpstreamCache::forget(const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  for (const auto& key : keys) {
    if (auto it = entries_.find(key); it != entries_.end()) erase_locked(it);
    in_flight_.erase(key);
  }
}

bool UpstreamCache::fresh(const std::string& key) const { return peek(key) != nullptr; }

std::shared_ptr<const UpstreamCache::Answer> UpstreamCache::peek(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.expires <= Clock::now()) return nullptr;
  return it->second.answer;
}

// answer must not be null. A fetch in flight for the key goes on, and may replace this entry when
// it ends.
void UpstreamCache::put(const std::string& key, std::shared_ptr<const Answer> answer, Clock::duration ttl) {
  std::lock_guard lock(mu_);
  keep_locked(key, std::move(answer), Clock::now() + ttl);
}

std::size_t UpstreamCache::bytes_held() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void UpstreamCache::keep_locked(const std::string& key, std::shared_ptr<const Answer> answer,
                                Clock::time_point expires) {
  const std::size_t bytes = entry_bytes(key, *answer);
  // With max_bytes_ 8000 the limit is 1000: a 20-byte key and a 700-byte answer cost 700 + 40 +
  // 256 = 996 and fit. A refused answer leaves the key's existing entry in place.
  if (bytes > max_bytes_ / 8 || expires <= Clock::now()) return;
  if (auto it = entries_.find(key); it != entries_.end()) erase_locked(it);
  // Make room: the entries nearest their end go first (expired ones are
  // nearest of all).
  while (bytes_ + bytes > max_bytes_ && !by_expiry_.empty())
    erase_locked(entries_.find(by_expiry_.begin()->second));
  bytes_ += bytes;
  by_expiry_.emplace(expires, key);
  entries_.emplace(key, Entry{std::move(answer), expires, bytes});
}

void UpstreamCache::erase_locked(std::unordered_map<std::string, Entry>::iterator it) {
  // Several keys can share one expiry, so the range is searched for this one.
  auto [lo, hi] = by_expiry_.equal_range(it->second.expires);
  for (auto e = lo; e != hi; ++e) {
    if (e->second == it->first) {
      by_expiry_.erase(e);
      break;
    }
  }
  bytes_ -= it->second.bytes;
  entries_.erase(it);
}

}  // namespace services
