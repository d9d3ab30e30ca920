// UTF-8 text read one code point at a time and written back: the one strict
// decoder every part of the core uses, so that all agree on what is
// well-formed. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wallet {

// What a reader is given for bytes that are not UTF-8.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Why a sequence was refused: none, a malformed one (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF), or one that
// the text ends inside.
enum class Utf8Fault { none, malformed, truncated };

// The code point of s that starts at i (i < s.size()), moving i past it. A
// sequence that is not well-formed gives REPLACEMENT_CHARACTER and moves i
// past its first byte alone; *fault, when given, says why (none otherwise).
char32_t next_code_point(std::string_view s, std::size_t& i, Utf8Fault* fault = nullptr);

// Appends c (a Unicode scalar value) to out in UTF-8.
void append_utf8(std::string& out, char32_t c);

// The number of code points in text (what a user calls its length); each
// byte of a sequence that is not well-formed counts as one.
std::size_t code_points(std::string_view text);

}  // namespace wallet
