/*
 * Decodes by lead byte, continuation bytes and then value range; encodes by the same size
 * thresholds, and counts by running the decoder.
 */
#include "wallet_core/utf8.h"

namespace wallet {

char32_t next_code_point(std::string_view s, std::size_t& i, Utf8Fault* fault) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Skips one byte only, so a character right after a broken sequence survives: C3 41 gives
  // U+FFFD, then A.
  const auto refuse = [&](Utf8Fault why) {
    if (fault) *fault = why;
    ++i;
    return REPLACEMENT_CHARACTER;
  };
  if (fault) *fault = Utf8Fault::none;
  const unsigned char lead = byte(i);
  std::size_t len = 0;
  char32_t c = 0, min = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return refuse(Utf8Fault::malformed);
  }
  // Tested before the continuation bytes, so E2 41 ending the text is truncated, not malformed.
  if (s.size() - i < len) return refuse(Utf8Fault::truncated);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return refuse(Utf8Fault::malformed);
    c = c << 6 | (byte(i + k) & 0x3F);
  }
  // C0 80 decodes to 0, below min 0x80: overlong. ED A0 80 gives 0xD800, a surrogate.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return refuse(Utf8Fault::malformed);
  i += len;
  return c;
}

// Does not check c: a surrogate would come out as three bytes that next_code_point refuses.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  // Ends on any input, since each call moves i by at least one.
  for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
  return n;
}

}  // namespace wallet
