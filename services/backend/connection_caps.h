// Open connections the server admits: per remote address, per network (IPv4
// /24, IPv6 /64) and in all, so that neither one host nor one network can take
// every place. Safe to share by threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace services {

struct ConnectionLimits {
  std::size_t per_address = 128;
  std::size_t per_network = 512;
  std::size_t total = 4096;
};

class ConnectionCaps {
 public:
  explicit ConnectionCaps(ConnectionLimits limits) : limits_(limits) {}

  // Takes a place for a connection from address; false, with nothing taken,
  // when the address, its network or the whole server is full.
  bool try_add(const std::string& address);

  // Gives back a place that try_add took.
  void remove(const std::string& address);

 private:
  const ConnectionLimits limits_;
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> by_address_, by_network_;
  std::size_t total_ = 0;
};

}  // namespace services
