// How the backend groups the clients it limits: by network for connection
// caps (IPv4 /24, IPv6 /64) and by client for upstream budgets (an IPv4
// address, or an IPv6 /64, which one home or host usually holds whole).
// Pure functions, safe from any thread.
#pragma once

#include <string>

namespace services {

// "192.0.2.0/24" for "192.0.2.7", "2001:db8:1:2::/64" for any address in that
// /64; an IPv4-mapped IPv6 address counts as its IPv4 address. Text that is
// not an address is returned as it is.
std::string network_of(const std::string& address);

// The IPv4 address itself, or the IPv6 /64 as network_of gives it.
std::string client_of(const std::string& address);

// The client a trusted proxy names: the last entry of its X-Forwarded-For
// value (the one the proxy itself appended), normalised; empty when that
// entry is not an IP address.
std::string forwarded_client(const std::string& forwarded_for);

}  // namespace services
