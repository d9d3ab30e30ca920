/*
 * Turns entropy into a word phrase, checks such a phrase, and stretches a phrase into a seed.
 * Encoding and checking mirror each other: both treat the data as one bit string, most significant
 * bit first, cut into 11-bit word indices with the checksum bits at the end. Seed derivation is
 * separate: it normalises its two texts and never looks at the word list, so a caller who wants a
 * valid phrase must call check_mnemonic first. Working buffers that hold entropy or text are wiped
 * or use a wiping allocator.
 */
#include "bitcoin/bip39.h"

#include <utf8proc.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "bitcoin/hash.h"

namespace bitcoin::bip39 {

// extern gives the table external linkage, which a const at namespace scope does not have by
// default.
extern const std::array<std::string_view, 2048> kEnglish;

namespace {

// 2^11 = 2048, so every 11-bit value is a valid index into the list.
constexpr std::size_t kBitsPerWord = 11;

// Index of a word in the list (which is sorted), or -1.
int word_index(std::string_view word) {
  auto it = std::lower_bound(kEnglish.begin(), kEnglish.end(), word);
  // lower_bound gives the first word not less than the one sought, so equality must be tested:
  // "aband" lands on "abandon" and is rejected.
  if (it == kEnglish.end() || *it != word) return -1;
  return static_cast<int>(it - kEnglish.begin());
}

// Bit i (0 = most significant bit of byte 0) of a byte string.
int bit_at(const std::uint8_t* bytes, std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

using Utf32Buffer = std::vector<utf8proc_int32_t, WipingAllocator<utf8proc_int32_t>>;

}  // namespace

const std::array<std::string_view, 2048>& english() { return kEnglish; }

SecureString entropy_to_mnemonic(ByteView entropy) {
  const std::size_t n = entropy.size();
  if (n < 16 || n > 32 || n % 4 != 0) throw std::invalid_argument("BIP-39 entropy must be 16, 20, 24, 28 or 32 bytes");
  // Entropy followed by its SHA-256, of which only the first n/4 bits are used.
  std::array<std::uint8_t, 64> bits{};
  std::copy(entropy.begin(), entropy.end(), bits.begin());
  Hash256 check = sha256(entropy);
  std::copy(check.begin(), check.end(), bits.begin() + static_cast<std::ptrdiff_t>(n));
  wipe(check.data(), check.size());

  // Divides exactly for each accepted length: 16 bytes give 128 + 4 = 132 bits, 12 words; 32 bytes
  // give 256 + 8 = 264 bits, 24 words.
  const std::size_t words = (n * 8 + n / 4) / kBitsPerWord;
  SecureString phrase;
  phrase.reserve(words * 9);  // the longest word has 8 letters
  for (std::size_t w = 0; w < words; ++w) {
    unsigned index = 0;
    for (std::size_t b = 0; b < kBitsPerWord; ++b) index = index << 1 | bit_at(bits.data(), w * kBitsPerWord + b);
    if (w != 0) phrase.push_back(' ');
    phrase.append(kEnglish[index]);
  }
  wipe(bits.data(), bits.size());
  return phrase;
}

// Rebuilds the bit string from the word indices and recomputes the checksum. An empty phrase, a
// doubled space or a trailing space yields an empty word, which is not in the list, so the result
// is false.
bool check_mnemonic(std::string_view phrase) {
  // Up to 24 words of 11 bits: 33 bytes of entropy plus checksum.
  std::array<std::uint8_t, 33> bits{};
  std::size_t words = 0;
  bool ok = true;
  std::size_t start = 0;
  while (ok) {
    std::size_t end = phrase.find(' ', start);
    std::string_view word = phrase.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int index = word_index(word);
    // The count is tested before any bit is written: 24 words fill all 264 bits of the buffer, and
    // a 25th would write past its end.
    if (index < 0 || words == 24) {
      ok = false;
      break;
    }
    for (std::size_t b = 0; b < kBitsPerWord; ++b) {
      if ((index >> (kBitsPerWord - 1 - b)) & 1) {
        std::size_t i = words * kBitsPerWord + b;
        // The first bit of the second word has i = 11: byte 1, mask 0x80 >> 3 = 0x10.
        bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      }
    }
    ++words;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (ok && (words < 12 || words % 3 != 0)) ok = false;
  if (ok) {
    const std::size_t total = words * kBitsPerWord;
    // One checksum bit per 33: 132 bits split into 4 and 16 bytes of entropy, so the checksum
    // starts on a byte boundary.
    const std::size_t check_bits = total / 33;
    const std::size_t entropy_bytes = (total - check_bits) / 8;
    Hash256 check = sha256(ByteView(bits.data(), entropy_bytes));
    for (std::size_t b = 0; b < check_bits && ok; ++b)
      ok = bit_at(check.data(), b) == bit_at(bits.data(), entropy_bytes * 8 + b);
    wipe(check.data(), check.size());
  }
  // Failures leave the loop by break rather than return, so they reach this wipe as well.
  wipe(bits.data(), bits.size());
  return ok;
}

SecureString nfkd(std::string_view text) {
  if (text.empty()) return {};
  constexpr utf8proc_option_t options =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto in_len = static_cast<utf8proc_ssize_t>(text.size());
  // Decomposing into a buffer we own (rather than utf8proc_map's malloc'd
  // one, which it shrinks with realloc) lets every copy of the text be wiped.
  Utf32Buffer buffer(text.size() + 1);
  utf8proc_ssize_t n =
      utf8proc_decompose(in, in_len, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), options);
  // When the buffer is too small, decompose returns the length it needs. Compatibility forms can
  // outgrow their UTF-8: U+FDFA has 3 bytes but decomposes to 18 code points. The spare element is
  // for the terminator reencode writes; a negative error code skips this branch.
  if (n > static_cast<utf8proc_ssize_t>(buffer.size()) - 1) {
    buffer.assign(static_cast<std::size_t>(n) + 1, 0);
    n = utf8proc_decompose(in, in_len, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), options);
  }
  if (n < 0) throw std::invalid_argument(std::string("cannot normalise text: ") + utf8proc_errmsg(n));
  // Re-encodes in place: the UTF-32 buffer holds UTF-8 afterwards, hence the cast to char below.
  utf8proc_ssize_t bytes = utf8proc_reencode(buffer.data(), n, options);
  if (bytes < 0) throw std::invalid_argument(std::string("cannot normalise text: ") + utf8proc_errmsg(bytes));
  return SecureString(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(bytes));
}

SecureBytes mnemonic_to_seed(std::string_view phrase, std::string_view passphrase) {
  SecureString password = nfkd(phrase);
  SecureString salt = nfkd(passphrase);
  // NFKD leaves ASCII unchanged, so the prefix can be added after normalising.
  salt.insert(0, "mnemonic");
  return pbkdf2_hmac_sha512(as_bytes(password), as_bytes(salt), 2048, 64);
}

}  // namespace bitcoin::bip39
