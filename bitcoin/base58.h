// Base58 and base58check text (the encoding of legacy addresses and extended
// keys). Safe to call from any thread.
#pragma once

#include <string>

#include "bitcoin/bytes.h"

namespace bitcoin {

// Base58 text of the bytes; each leading zero byte becomes a leading '1'.
std::string base58_encode(ByteView bytes);

// Base58 text of payload followed by the first four bytes of its double
// SHA-256. The payload already carries its version byte(s).
std::string base58check_encode(ByteView payload);

}  // namespace bitcoin
