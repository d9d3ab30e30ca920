/*
 * Turns each connection into a PlaceCaps claim on its address and network; a proxy claims an empty
 * network name, and remove must rebuild the same pair.
 */
#include "services/backend/connection_caps.h"

#include "services/backend/peer_address.h"

namespace services {

bool ConnectionCaps::try_add(const std::string& address, bool proxy) {
  if (proxy) return places_.try_take(address, limits_.per_proxy, "", 0);
  return places_.try_take(address, limits_.per_address, network_of(address), limits_.per_network);
}

void ConnectionCaps::remove(const std::string& address, bool proxy) {
  places_.give_back(address, proxy ? std::string() : network_of(address));
}

}  // namespace services
