/*
 * Converts between bytes and hexadecimal text, with hex_digit alone deciding which characters
 * count as digits. from_hex and is_hex both rely on its -1, while to_hex writes lower case, so a
 * round trip lowers upper-case input.
 */
#include "bitcoin/bytes.h"

#include <stdexcept>

namespace bitcoin {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Bytes from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("hexadecimal text of odd length");
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit(hex[2 * i]);
    int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("character outside 0-9a-fA-F in hexadecimal text");
    // "7f" gives 7 << 4 | 15 = 127.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Length is not checked: "abc" passes here, yet from_hex throws on it.
bool is_hex(std::string_view text) {
  for (char c : text)
    if (hex_digit(c) < 0) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // A plain range test, unlike tolower, does not depend on the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace bitcoin
