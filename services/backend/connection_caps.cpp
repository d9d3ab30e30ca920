#include "services/backend/connection_caps.h"

#include "services/backend/peer_address.h"

namespace services {

namespace {

void drop(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

bool ConnectionCaps::try_add(const std::string& address) {
  const std::string network = network_of(address);
  std::lock_guard lock(mu_);
  if (total_ >= limits_.total) return false;
  auto a = by_address_.find(address);
  if (a != by_address_.end() && a->second >= limits_.per_address) return false;
  auto n = by_network_.find(network);
  if (n != by_network_.end() && n->second >= limits_.per_network) return false;
  ++by_address_[address];
  ++by_network_[network];
  ++total_;
  return true;
}

void ConnectionCaps::remove(const std::string& address) {
  const std::string network = network_of(address);
  std::lock_guard lock(mu_);
  if (!by_address_.count(address)) return;
  drop(by_address_, address);
  drop(by_network_, network);
  --total_;
}

}  // namespace services
