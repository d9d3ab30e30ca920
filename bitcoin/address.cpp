#include "bitcoin/address.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bitcoin/base58.h"
#include "bitcoin/bech32.h"
#include "bitcoin/hash.h"

namespace bitcoin {

namespace {

constexpr AddressFault kInvalid = AddressFault::Invalid;
constexpr AddressFault kCharacters = AddressFault::Characters;
constexpr AddressFault kMixedCase = AddressFault::MixedCase;
constexpr AddressFault kLength = AddressFault::Length;
constexpr AddressFault kChecksum = AddressFault::Checksum;
constexpr AddressFault kVersion = AddressFault::Version;
constexpr AddressFault kOtherNetwork = AddressFault::OtherNetwork;
constexpr AddressFault kNotBitcoin = AddressFault::NotBitcoin;

const char* describe(AddressFault f) {
  switch (f) {
    case AddressFault::Invalid: return "invalid address";
    case AddressFault::Characters: return "invalid address: character outside the encoding";
    case AddressFault::MixedCase: return "invalid address: mixed case";
    case AddressFault::Length: return "invalid address: wrong length";
    case AddressFault::Checksum: return "invalid address: wrong checksum";
    case AddressFault::Version: return "invalid address: unknown version";
    case AddressFault::OtherNetwork: return "invalid address: test network or regtest";
    case AddressFault::NotBitcoin: return "invalid address: not a Bitcoin address";
  }
  return "invalid address";
}

// No valid address is longer than a bech32 string may be; refusing longer
// text first also bounds the quadratic base58 decoding.
constexpr std::size_t kMaxLength = 90;

constexpr char kBech32Charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_base58(std::string_view s) { return s.find_first_not_of(kBase58Alphabet) == std::string_view::npos; }

// Bitcoin's own prefixes mark a segwit address. Other text that base58 could
// not hold but that has the shape of bech32 (one case, a separator, then
// only bech32 characters) is read as bech32 too, so that an address of
// another coin is named as such; everything else is read as base58.
bool looks_segwit(std::string_view a) {
  const std::string low = lowered(a);
  if (starts_with(low, "bc1") || starts_with(low, "tb1") || starts_with(low, "bcrt1")) return true;
  if (is_base58(a)) return false;
  const bool one_case = low == a || std::none_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const std::size_t sep = low.rfind('1');
  return one_case && sep != std::string::npos && sep > 0 &&
         low.find_first_not_of(kBech32Charset, sep + 1) == std::string::npos;
}

Bytes segwit_script(std::string_view a) {
  const bool has_lower = std::any_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool has_upper = std::any_of(a.begin(), a.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (has_lower && has_upper) throw AddressError(kMixedCase);

  const std::size_t sep = a.rfind('1');
  if (sep == std::string_view::npos || sep == 0) throw AddressError(kInvalid);
  const std::string data_part = lowered(a.substr(sep + 1));
  if (data_part.find_first_not_of(kBech32Charset) != std::string::npos) throw AddressError(kCharacters);
  if (data_part.size() < 6) throw AddressError(kLength);

  // Case, characters and length are settled: what remains is the checksum.
  const std::optional<bech32::Decoded> d = bech32::decode(a);
  if (!d) throw AddressError(kChecksum);
  if (d->data.empty()) throw AddressError(kLength);
  const int version = d->data[0];
  if (version > 16) throw AddressError(kVersion);
  // Version 0 uses the original checksum constant and every later version
  // bech32m; the other pairing is a checksum failure (BIP-350).
  const bech32::Encoding expected = version == 0 ? bech32::Encoding::Bech32 : bech32::Encoding::Bech32m;
  if (d->encoding != expected) throw AddressError(kChecksum);

  const std::optional<Bytes> program = bech32::convert_bits(ByteView(d->data).subspan(1), 5, 8, false);
  if (!program || program->size() < 2 || program->size() > 40) throw AddressError(kLength);
  if (version == 0 && program->size() != 20 && program->size() != 32) throw AddressError(kLength);

  if (d->hrp == "tb" || d->hrp == "bcrt") throw AddressError(kOtherNetwork);
  if (d->hrp != "bc") throw AddressError(kNotBitcoin);

  Bytes script;
  script.reserve(2 + program->size());
  script.push_back(version == 0 ? 0x00 : static_cast<std::uint8_t>(0x50 + version));  // OP_n
  script.push_back(static_cast<std::uint8_t>(program->size()));
  script.insert(script.end(), program->begin(), program->end());
  return script;
}

Bytes base58_script(std::string_view a) {
  const std::optional<Bytes> raw = base58_decode(a);
  if (!raw) throw AddressError(kCharacters);
  if (raw->size() < 5) throw AddressError(kLength);
  const std::size_t n = raw->size() - 4;
  const Hash256 check = sha256d(ByteView(raw->data(), n));
  if (!std::equal(check.begin(), check.begin() + 4, raw->begin() + static_cast<std::ptrdiff_t>(n)))
    throw AddressError(kChecksum);
  if (n != 21) throw AddressError(kLength);

  const std::uint8_t version = (*raw)[0];
  const auto hash = raw->begin() + 1;
  Bytes script;
  switch (version) {
    case 0x00:  // P2PKH: OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG
      script = {0x76, 0xa9, 0x14};
      script.insert(script.end(), hash, hash + 20);
      script.insert(script.end(), {0x88, 0xac});
      return script;
    case 0x05:  // P2SH: OP_HASH160 <20> OP_EQUAL
      script = {0xa9, 0x14};
      script.insert(script.end(), hash, hash + 20);
      script.push_back(0x87);
      return script;
    case 0x6f:  // test-network and regtest P2PKH
    case 0xc4:  // test-network and regtest P2SH
      throw AddressError(kOtherNetwork);
    default: throw AddressError(kVersion);
  }
}

}  // namespace

AddressError::AddressError(AddressFault f) : std::invalid_argument(describe(f)), fault(f) {}

Bytes address_to_script(std::string_view address) {
  if (address.empty()) throw AddressError(kInvalid);
  if (address.size() > kMaxLength) throw AddressError(kLength);
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) throw AddressError(kCharacters);
  }
  return looks_segwit(address) ? segwit_script(address) : base58_script(address);
}

std::optional<std::string> script_to_address(ByteView s) {
  const auto legacy = [](std::uint8_t version, ByteView hash) {
    Bytes payload{version};
    payload.insert(payload.end(), hash.begin(), hash.end());
    return base58check_encode(payload);
  };
  // OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG; OP_HASH160 <20> OP_EQUAL.
  if (s.size() == 25 && s[0] == 0x76 && s[1] == 0xa9 && s[2] == 20 && s[23] == 0x88 && s[24] == 0xac)
    return legacy(0x00, s.subspan(3, 20));
  if (s.size() == 23 && s[0] == 0xa9 && s[1] == 20 && s[22] == 0x87) return legacy(0x05, s.subspan(2, 20));
  // A witness program: OP_0 or OP_1..OP_16, then one push of 2 to 40 bytes
  // that is the rest of the script.
  if (s.size() < 4 || s.size() > 42 || s[1] + 2u != s.size()) return std::nullopt;
  if (s[0] != 0x00 && (s[0] < 0x51 || s[0] > 0x60)) return std::nullopt;
  const int version = s[0] == 0x00 ? 0 : s[0] - 0x50;
  const ByteView program = s.subspan(2);
  if (version == 0 && program.size() != 20 && program.size() != 32) return std::nullopt;
  return bech32::segwit_address("bc", version, program);
}

}  // namespace bitcoin
