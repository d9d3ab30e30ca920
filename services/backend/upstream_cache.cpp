#include "services/backend/upstream_cache.h"

#include <vector>

namespace services {

UpstreamCache::UpstreamCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

std::shared_ptr<const UpstreamCache::Answer> UpstreamCache::get(const std::string& key, Clock::duration ttl,
                                                                const std::function<Answer()>& fetch) {
  std::promise<std::shared_ptr<const Answer>> promise;
  std::unique_lock lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    if (it->second.expires > Clock::now()) return it->second.answer;
    erase_locked(it);
  }
  if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second.generation == generation_) {
    auto pending = it->second.answer;
    lock.unlock();
    return pending.get();  // rethrows the fetcher's failure
  }
  const std::uint64_t generation = generation_;
  in_flight_.insert_or_assign(key, Pending{generation, promise.get_future().share()});
  lock.unlock();
  // Only this fetch's own entry is removed: a newer one may have replaced it.
  auto done_locked = [&] {
    if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second.generation == generation)
      in_flight_.erase(it);
  };

  const Clock::time_point began = Clock::now();
  std::shared_ptr<const Answer> answer;
  try {
    answer = std::make_shared<const Answer>(fetch());
  } catch (...) {
    promise.set_exception(std::current_exception());
    lock.lock();
    done_locked();
    throw;
  }
  promise.set_value(answer);
  lock.lock();
  done_locked();
  if (ttl > Clock::duration::zero() && generation == generation_) keep_locked(key, answer, began + ttl);
  return answer;
}

void UpstreamCache::forget(const std::string& prefix) {
  std::lock_guard lock(mu_);
  ++generation_;
  std::vector<std::string> doomed;
  for (const auto& [key, entry] : entries_)
    if (key.rfind(prefix, 0) == 0) doomed.push_back(key);
  for (const auto& key : doomed) erase_locked(entries_.find(key));
}

bool UpstreamCache::fresh(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.expires > Clock::now();
}

std::shared_ptr<const UpstreamCache::Answer> UpstreamCache::peek(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.expires <= Clock::now()) return nullptr;
  return it->second.answer;
}

void UpstreamCache::put(const std::string& key, Answer answer, Clock::duration ttl) {
  auto kept = std::make_shared<const Answer>(std::move(answer));
  std::lock_guard lock(mu_);
  keep_locked(key, std::move(kept), Clock::now() + ttl);
}

std::size_t UpstreamCache::bytes_held() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void UpstreamCache::keep_locked(const std::string& key, std::shared_ptr<const Answer> answer,
                                Clock::time_point expires) {
  if (answer->bytes > max_bytes_ / 8 || expires <= Clock::now()) return;
  if (auto it = entries_.find(key); it != entries_.end()) erase_locked(it);
  // Make room: the entries nearest their end go first (expired ones are
  // nearest of all).
  while (bytes_ + answer->bytes > max_bytes_ && !by_expiry_.empty())
    erase_locked(entries_.find(by_expiry_.begin()->second));
  bytes_ += answer->bytes;
  by_expiry_.emplace(expires, key);
  entries_.emplace(key, Entry{std::move(answer), expires});
}

void UpstreamCache::erase_locked(std::unordered_map<std::string, Entry>::iterator it) {
  auto [lo, hi] = by_expiry_.equal_range(it->second.expires);
  for (auto e = lo; e != hi; ++e) {
    if (e->second == it->first) {
      by_expiry_.erase(e);
      break;
    }
  }
  bytes_ -= it->second.answer->bytes;
  entries_.erase(it);
}

}  // namespace services
