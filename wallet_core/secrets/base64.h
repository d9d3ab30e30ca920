// Base64 text with the standard alphabet and "=" padding (RFC 4648, section 4),
// decoded strictly. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitcoin/bytes.h"

namespace wallet {

// The canonical base64 text of the bytes.
std::string base64_encode(bitcoin::ByteView bytes);

// The bytes of canonical base64 text, or nullopt when the text is not: a length
// that is not a multiple of 4, a character outside the alphabet (white space
// included), padding anywhere but at the end, or non-zero bits left over in
// the last character before the padding. Never throws (beyond bad_alloc).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace wallet
