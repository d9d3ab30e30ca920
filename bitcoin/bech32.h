// Bech32 (BIP-173) and bech32m (BIP-350) text, and segwit addresses built on
// them. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bitcoin/bytes.h"

namespace bitcoin::bech32 {

enum class Encoding { Bech32, Bech32m };

struct Decoded {
  Encoding encoding;
  std::string hrp;                 // lower case
  std::vector<std::uint8_t> data;  // 5-bit values, checksum removed
};

// Encodes 5-bit values under a lower-case human-readable part.
std::string encode(std::string_view hrp, const std::vector<std::uint8_t>& values, Encoding encoding);

// Decodes a bech32 or bech32m string; nullopt for mixed case, a bad character,
// a bad checksum or a length outside the standard's bounds.
std::optional<Decoded> decode(std::string_view text);

// Regroups bits (8 to 5 or 5 to 8). nullopt on invalid padding when !pad.
std::optional<Bytes> convert_bits(ByteView in, int from_bits, int to_bits, bool pad);

// Segwit address for a witness version (0..16) and program: bech32 for
// version 0, bech32m above. Throws std::invalid_argument for a bad program.
std::string segwit_address(std::string_view hrp, int witness_version, ByteView program);

}  // namespace bitcoin::bech32
