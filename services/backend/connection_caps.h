// Open connections the server admits: per remote address, per network (IPv4
// /24, IPv6 /56) and in all, so that neither one host nor one network can
// take every place. A trusted proxy carries many clients' requests: it has a
// cap of its own and is not counted with its network. Safe to share by
// threads.
#pragma once

#include <cstddef>
#include <string>

#include "services/backend/place_caps.h"

namespace services {

struct ConnectionLimits {
  std::size_t per_address = 128;
  std::size_t per_network = 512;
  std::size_t total = 4096;
  std::size_t per_proxy = 4096;  // for each trusted proxy, instead of the two above
};

class ConnectionCaps {
 public:
  explicit ConnectionCaps(ConnectionLimits limits) : limits_(limits), places_(limits.total) {}

  // Takes a place for a connection from address (a trusted proxy when proxy
  // is set); false, with nothing taken, when the address, its network or the
  // whole server is full.
  bool try_add(const std::string& address, bool proxy = false);

  // Gives back a place that try_add took for the same address and kind.
  void remove(const std::string& address, bool proxy = false);

 private:
  const ConnectionLimits limits_;
  PlaceCaps places_;
};

}  // namespace services
