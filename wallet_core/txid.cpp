#include "wallet_core/txid.h"

namespace wallet {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Txid> Txid::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Txid t;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    t.bytes_[31 - i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return t;
}

std::string Txid::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::size_t i = 32; i-- > 0;) {
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 15];
  }
  return out;
}

}  // namespace wallet
