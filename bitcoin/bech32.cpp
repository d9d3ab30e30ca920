/*
 * Converts between 5-bit values and checksummed text, in two encodings that differ only in the
 * constant their checksum ends on. Writing and reading share one running checksum, started from
 * the prefix by hrp_polymod and advanced one value at a time by polymod_step. decode tells the
 * encoding from the final state, while encode_values mixes the chosen constant into the six
 * characters it appends. segwit_address regroups program bytes itself before calling
 * encode_values; convert_bits does the general regrouping and can check padding.
 */
#include "bitcoin/bech32.h"

#include <array>
#include <span>
#include <stdexcept>

namespace bitcoin::bech32 {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32Const = 1;
constexpr std::uint32_t kBech32mConst = 0x2bc830a3;
constexpr std::size_t kMaxLength = 90;
constexpr std::size_t kChecksumLength = 6;

// Value of a lower-case data character, or -1.
constexpr std::array<std::int8_t, 128> make_reverse() {
  std::array<std::int8_t, 128> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 32; ++i) r[static_cast<unsigned char>(kCharset[i])] = static_cast<std::int8_t>(i);
  return r;
}
// Holds ASCII only, so the caller must refuse anything above 127 before indexing, as decode does.
constexpr std::array<std::int8_t, 128> kReverse = make_reverse();

// The state is 30 bits, six 5-bit groups. Each step shifts in one value and folds the group pushed
// out at the top back in through kGen: state 1 with value 3 has top 0 and becomes 32 ^ 3 = 35.
std::uint32_t polymod_step(std::uint32_t chk, std::uint8_t value) {
  static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  const std::uint32_t top = chk >> 25;
  chk = (chk & 0x1ffffff) << 5 ^ value;
  for (int i = 0; i < 5; ++i)
    if ((top >> i) & 1) chk ^= kGen[i];
  return chk;
}

// Checksum state after the expanded human-readable part (hrp must be lower case).
std::uint32_t hrp_polymod(std::string_view hrp) {
  std::uint32_t chk = 1;
  // High bits of every character go first, then a zero, then the low five bits: "bc" feeds 3, 3,
  // 0, 2, 3.
  for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  chk = polymod_step(chk, 0);
  for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint8_t>(c & 0x1f));
  return chk;
}

std::uint32_t constant(Encoding e) { return e == Encoding::Bech32 ? kBech32Const : kBech32mConst; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// encode() over any span, so that an address can be built from values on the
// stack: every refresh encodes dozens of addresses.
std::string encode_values(std::string_view hrp, std::span<const std::uint8_t> values, Encoding encoding) {
  if (hrp.empty()) throw std::invalid_argument("bech32 human-readable part is empty");
  std::string out;
  out.reserve(hrp.size() + 1 + values.size() + kChecksumLength);
  for (char c : hrp) {
    if (c < 33 || c > 126 || (c >= 'A' && c <= 'Z'))
      throw std::invalid_argument("bech32 human-readable part must be printable lower-case ASCII");
    out.push_back(c);
  }
  out.push_back('1');
  std::uint32_t chk = hrp_polymod(hrp);
  for (std::uint8_t v : values) {
    // Must come before the lookup below, since kCharset has just 32 characters.
    if (v > 31) throw std::invalid_argument("bech32 value above 31");
    chk = polymod_step(chk, v);
    out.push_back(kCharset[v]);
  }
  // Six zero steps make room for the checksum, so that running the finished text through the same
  // steps ends on the encoding's constant.
  for (std::size_t i = 0; i < kChecksumLength; ++i) chk = polymod_step(chk, 0);
  chk ^= constant(encoding);
  // Highest group first: i = 0 takes bits 25 to 29, i = 5 the lowest five.
  for (std::size_t i = 0; i < kChecksumLength; ++i) out.push_back(kCharset[(chk >> (5 * (5 - i))) & 31]);
  return out;
}

}  // namespace

std::string encode(std::string_view hrp, const std::vector<std::uint8_t>& values, Encoding encoding) {
  return encode_values(hrp, values, encoding);
}

std::optional<Decoded> decode(std::string_view text) {
  if (text.size() > kMaxLength) return std::nullopt;
  bool has_lower = false, has_upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return std::nullopt;
    has_lower |= c >= 'a' && c <= 'z';
    has_upper |= c >= 'A' && c <= 'Z';
  }
  if (has_lower && has_upper) return std::nullopt;
  // The last '1' is the separator: a prefix may contain '1', but the data alphabet does not.
  const std::size_t sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0 || sep + 1 + kChecksumLength > text.size()) return std::nullopt;

  Decoded out;
  out.hrp.reserve(sep);
  // The checksum is defined over the lower-case prefix, so upper-case text has to be lowered
  // before hrp_polymod.
  for (std::size_t i = 0; i < sep; ++i) out.hrp.push_back(lower(text[i]));
  std::uint32_t chk = hrp_polymod(out.hrp);
  out.data.reserve(text.size() - sep - 1);
  for (std::size_t i = sep + 1; i < text.size(); ++i) {
    const std::int8_t v = kReverse[static_cast<unsigned char>(lower(text[i]))];
    if (v < 0) return std::nullopt;
    out.data.push_back(static_cast<std::uint8_t>(v));
    chk = polymod_step(chk, static_cast<std::uint8_t>(v));
  }
  if (chk == kBech32Const)
    out.encoding = Encoding::Bech32;
  else if (chk == kBech32mConst)
    out.encoding = Encoding::Bech32m;
  else
    return std::nullopt;
  // Cannot underflow: the separator check left at least six characters after it.
  out.data.resize(out.data.size() - kChecksumLength);
  return out;
}

std::optional<Bytes> convert_bits(ByteView in, int from_bits, int to_bits, bool pad) {
  if (from_bits < 1 || from_bits > 8 || to_bits < 1 || to_bits > 8)
    throw std::invalid_argument("bit group sizes must be 1 to 8");
  const std::uint32_t max_value = (1u << to_bits) - 1;
  // Keeps only the bits still to be emitted.
  const std::uint32_t max_acc = (1u << (from_bits + to_bits - 1)) - 1;
  std::uint32_t acc = 0;
  int bits = 0;
  Bytes out;
  out.reserve((in.size() * static_cast<std::size_t>(from_bits) + static_cast<std::size_t>(to_bits) - 1) /
              static_cast<std::size_t>(to_bits));
  for (std::uint8_t value : in) {
    if (value >> from_bits) return std::nullopt;
    // From 5 to 8 bits, the values 31 and 28 make 1020 in 10 bits; the loop emits 1020 >> 2 = 255
    // and keeps two zero bits.
    acc = (acc << from_bits | value) & max_acc;
    bits += from_bits;
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & max_value));
    }
  }
  if (pad) {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (to_bits - bits)) & max_value));
  } else if (bits >= from_bits || ((acc << (to_bits - bits)) & max_value) != 0) {
    // Without padding, the leftover must be shorter than one input group and all zero. From 5 to 8
    // bits, 31 and 29 leave the bits 01 and are refused, as is a single value, which leaves five
    // bits.
    return std::nullopt;
  }
  return out;
}

std::string segwit_address(std::string_view hrp, int witness_version, ByteView program) {
  // These checks also bound the writes to the fixed array below.
  if (witness_version < 0 || witness_version > 16) throw std::invalid_argument("witness version must be 0 to 16");
  if (program.size() < 2 || program.size() > 40) throw std::invalid_argument("witness program must be 2 to 40 bytes");
  if (witness_version == 0 && program.size() != 20 && program.size() != 32)
    throw std::invalid_argument("version 0 witness program must be 20 or 32 bytes");
  // The witness version, then the program regrouped into 5-bit values (at
  // most 64 for 40 bytes), padded with zero bits as BIP-173 requires.
  std::array<std::uint8_t, 1 + 64> values;
  std::size_t n = 0;
  values[n++] = static_cast<std::uint8_t>(witness_version);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t byte : program) {
    // At most four bits wait from earlier bytes, so 12 bits hold them and the new byte.
    acc = (acc << 8 | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      values[n++] = static_cast<std::uint8_t>((acc >> bits) & 31);
    }
  }
  // A 20-byte program is exactly 32 groups and skips this; a 32-byte one leaves one bit, which
  // becomes the 52nd group.
  if (bits > 0) values[n++] = static_cast<std::uint8_t>((acc << (5 - bits)) & 31);
  std::string address = encode_values(hrp, std::span<const std::uint8_t>(values.data(), n),
                                      witness_version == 0 ? Encoding::Bech32 : Encoding::Bech32m);
  // Depends on the prefix length too: a 40-byte program takes 72 characters besides the prefix,
  // leaving 18 for it.
  if (address.size() > kMaxLength) throw std::invalid_argument("segwit address longer than 90 characters");
  return address;
}

}  // namespace bitcoin::bech32
