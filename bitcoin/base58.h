// Base58 and base58check text (the encoding of legacy addresses and extended
// keys). Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bitcoin/bytes.h"

namespace bitcoin {

// Base58 text of the bytes; each leading zero byte becomes a leading '1'.
std::string base58_encode(ByteView bytes);

// Base58 text of payload followed by the first four bytes of its double
// SHA-256. The payload already carries its version byte(s).
std::string base58check_encode(ByteView payload);

// Bytes of a base58 text; each leading '1' becomes a zero byte. nullopt for a
// character outside the alphabet. Time grows with the square of the length:
// callers bound the length of untrusted text first.
std::optional<Bytes> base58_decode(std::string_view text);

// The payload of a base58check text (version byte(s) included, checksum
// removed). nullopt for a bad character, fewer than four bytes or a checksum
// that does not match.
std::optional<Bytes> base58check_decode(std::string_view text);

}  // namespace bitcoin
