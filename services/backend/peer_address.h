// How the backend groups the clients it limits: by network for connection
// caps and fair shares of work (an IPv4 /24, an IPv6 /56: what a provider
// commonly gives one customer), and by client for upstream allowances (an
// IPv4 address, or an IPv6 /64, which one home or host usually holds whole).
// Pure functions, safe from any thread.
#pragma once

#include <string>

namespace services {

// "192.0.2.0/24" for "192.0.2.7", "2001:db8:1:200::/56" for any address in
// that /56; an IPv4-mapped IPv6 address counts as its IPv4 address. Text that
// is not an address is returned as it is.
std::string network_of(const std::string& address);

// The IPv4 address itself, or the IPv6 /64 ("2001:db8:1:2::/64").
std::string client_of(const std::string& address);

// The client a trusted proxy names: the last entry of its X-Forwarded-For
// value (the one the proxy itself appended), as an address ("192.0.2.7",
// "2001:db8::5"). The entry may carry a port as proxies write it
// ("192.0.2.7:5555", "[2001:db8::5]:443") or brackets alone; empty when it is
// none of these forms.
std::string forwarded_client(const std::string& forwarded_for);

}  // namespace services
