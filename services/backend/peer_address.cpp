#include "services/backend/peer_address.h"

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
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::string v6_prefix64(const ip::address_v6& a) {
  ip::address_v6::bytes_type b = a.to_bytes();
  for (std::size_t i = 8; i < b.size(); ++i) b[i] = 0;
  return ip::address_v6(b).to_string() + "/64";
}

}  // namespace

std::string network_of(const std::string& address) {
  const auto a = parsed(address);
  if (!a) return address;
  if (a->is_v6()) return v6_prefix64(a->to_v6());
  ip::address_v4::bytes_type b = a->to_v4().to_bytes();
  b[3] = 0;
  return ip::address_v4(b).to_string() + "/24";
}

std::string client_of(const std::string& address) {
  const auto a = parsed(address);
  if (!a) return address;
  if (a->is_v6()) return v6_prefix64(a->to_v6());
  return a->to_string();
}

std::string forwarded_client(const std::string& forwarded_for) {
  const std::size_t comma = forwarded_for.rfind(',');
  std::string last = forwarded_for.substr(comma == std::string::npos ? 0 : comma + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!last.empty() && blank(last.back())) last.pop_back();
  std::size_t start = 0;
  while (start < last.size() && blank(last[start])) ++start;
  const auto a = parsed(last.substr(start));
  return a ? a->to_string() : std::string();
}

}  // namespace services
