/*
 * Turns address text into grouping keys and picks the client out of a forwarding header. Text goes
 * through one parser, so an IPv4-mapped address ends in the same key as its plain IPv4 form. The
 * grouping functions hand back unparsable text unchanged, whereas the forwarded lookup returns an
 * empty string for it. Nothing is shared between calls.
 */
#include "services/backend/peer_address.h"

#include <algorithm>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace services {

namespace ip = boost::asio::ip;

namespace {

// The address, IPv4-mapped IPv6 turned into IPv4; nullopt for other text.
std::optional<ip::address> parsed(const std::string& text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(text, ec);
  if (ec) return std::nullopt;
  // Without this step the mapped form of every IPv4 address would fall into the single prefix
  // "::/64", since its first eight bytes are zero.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// Zeroes whole bytes from bits / 8 on, so bits must be a multiple of 8: with 56, bytes 7 to 15 go
// and 2001:db8:1:2ff::7 gives "2001:db8:1:200::/56".
std::string v6_prefix(const ip::address_v6& a, int bits) {
  ip::address_v6::bytes_type b = a.to_bytes();
  for (std::size_t i = static_cast<std::size_t>(bits / 8); i < b.size(); ++i) b[i] = 0;
  return ip::address_v6(b).to_string() + "/" + std::to_string(bits);
}

// A port as proxies write one: 1 to 5 digits, at most 65535.
bool is_port(const std::string& s) {
  // The length and digit tests come first so that std::stoul gets at most 99999 and cannot throw.
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoul(s) <= 65535;
}

// The address part of one X-Forwarded-For entry: "a", "a:port" (IPv4 only,
// since an IPv6 address holds colons itself), "[a]" or "[a]:port".
std::optional<ip::address> forwarded_address(const std::string& entry) {
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = entry.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return std::nullopt;
    const std::string inside = entry.substr(1, close - 1);
    if (inside.find(':') == std::string::npos) return std::nullopt;  // brackets hold an IPv6 address only
    return parsed(inside);
  }
  const std::size_t colon = entry.find(':');
  // Exactly one colon means IPv4 with a port; two or more mean a bare IPv6 address, parsed whole
  // below.
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    if (!is_port(entry.substr(colon + 1))) return std::nullopt;
    const auto a = parsed(entry.substr(0, colon));
    if (!a || !a->is_v4()) return std::nullopt;
    return a;
  }
  return parsed(entry);
}

}  // namespace

std::string network_of(const std::string& address) {
  const auto a = parsed(address);
  if (!a) return address;
  if (a->is_v6()) return v6_prefix(a->to_v6(), 56);
  ip::address_v4::bytes_type b = a->to_v4().to_bytes();
  b[3] = 0;
  return ip::address_v4(b).to_string() + "/24";
}

std::string client_of(const std::string& address) {
  const auto a = parsed(address);
  if (!a) return address;
  if (a->is_v6()) return v6_prefix(a->to_v6(), 64);
  return a->to_string();
}

std::string forwarded_client(const std::string& forwarded_for) {
  const std::size_t comma = forwarded_for.rfind(',');
  std::string last = forwarded_for.substr(comma == std::string::npos ? 0 : comma + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!last.empty() && blank(last.back())) last.pop_back();
  std::size_t start = 0;
  while (start < last.size() && blank(last[start])) ++start;
  const auto a = forwarded_address(last.substr(start));
  return a ? a->to_string() : std::string();
}

}  // namespace services
