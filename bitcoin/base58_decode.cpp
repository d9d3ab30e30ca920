// Base58 decoding, kept apart from the encoder: only address reading needs it.
#include <algorithm>
#include <array>
#include <cstdint>

#include "bitcoin/base58.h"
#include "bitcoin/hash.h"

namespace bitcoin {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 58; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
// Covers all 256 byte values, so a lookup needs no range check; -1 marks a character outside the
// alphabet.
constexpr std::array<std::int8_t, 256> kReverse = make_reverse();

}  // namespace

std::optional<Bytes> base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // log(58) / log(256) < 0.733: an upper bound on the bytes needed.
  const std::size_t size = (text.size() - ones) * 733 / 1000 + 1;
  Bytes b256(size, 0);  // big-endian, most significant first
  std::size_t length = 0;
  for (std::size_t i = ones; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte above 127 would otherwise give a negative
    // index.
    int carry = kReverse[static_cast<unsigned char>(text[i])];
    if (carry < 0) return std::nullopt;
    std::size_t j = 0;
    // Multiplies the whole number by 58 and adds the new digit, lowest byte first. It must go on
    // while j < length even when carry is 0, because the higher bytes still need multiplying: "21"
    // stores 1, then 1 * 58 + 0 = 58.
    for (auto it = b256.rbegin(); (carry != 0 || j < length) && it != b256.rend(); ++it, ++j) {
      carry += 58 * (*it);
      *it = static_cast<std::uint8_t>(carry % 256);
      carry /= 256;
    }
    length = j;
  }
  auto it = b256.begin() + static_cast<std::ptrdiff_t>(size - length);
  while (it != b256.end() && *it == 0) ++it;
  // Leading zeros have no weight in the number, so they are put back from the count: "12" gives 00
  // 01.
  Bytes out(ones, 0);
  out.insert(out.end(), it, b256.end());
  return out;
}

std::optional<Bytes> base58check_decode(std::string_view text) {
  std::optional<Bytes> raw = base58_decode(text);
  if (!raw || raw->size() < 4) return std::nullopt;
  // Exactly four bytes leave n at 0, an empty payload whose checksum is still compared.
  const std::size_t n = raw->size() - 4;
  const Hash256 check = sha256d(ByteView(raw->data(), n));
  if (!std::equal(check.begin(), check.begin() + 4, raw->begin() + static_cast<std::ptrdiff_t>(n))) return std::nullopt;
  raw->resize(n);
  return raw;
}

}  // namespace bitcoin
