// Byte strings and their hexadecimal text. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bitcoin {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Lower-case hexadecimal text of the bytes.
std::string to_hex(ByteView bytes);

// Bytes of a hexadecimal text (either case). Throws std::invalid_argument on an
// odd length or a character outside 0-9a-fA-F.
Bytes from_hex(std::string_view hex);

// The value 0-15 of one hexadecimal digit (either case), or -1 for any other
// character.
int hex_digit(char c);

// True when every character of text is one of 0-9a-fA-F (an empty text too).
bool is_hex(std::string_view text);

// text with the ASCII letters A-Z in lower case, every other byte as it is:
// hexadecimal digits and protocol tokens compared without regard to case.
std::string ascii_lower(std::string_view text);

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace bitcoin
