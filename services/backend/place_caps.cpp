/*
 * Keeps use counts per key and per group beside a grand total, all changed together under one
 * mutex, so each successful take needs one matching return.
 */
#include "services/backend/place_caps.h"

namespace services {

namespace {

// Erases a count that reaches zero, so the map holds only current holders and does not grow with
// every key ever seen.
void drop(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

std::size_t count(const std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

bool PlaceCaps::try_take(const std::string& key, std::size_t key_cap, const std::string& group,
                         std::size_t group_cap) {
  std::lock_guard lock(mu_);
  // Every cap is checked before the first increment, so a refusal has nothing to undo.
  if (held_ >= total_ || count(by_key_, key) >= key_cap) return false;
  if (!group.empty() && count(by_group_, group) >= group_cap) return false;
  ++by_key_[key];
  if (!group.empty()) ++by_group_[group];
  ++held_;
  return true;
}

void PlaceCaps::give_back(const std::string& key, const std::string& group) {
  std::lock_guard lock(mu_);
  if (!by_key_.count(key)) return;
  drop(by_key_, key);
  if (!group.empty()) drop(by_group_, group);
  --held_;
}

std::size_t PlaceCaps::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace services
