// The backup check at creation: which words of a freshly generated phrase to
// ask back, and whether the answers match. Pure functions with no shared
// state, safe from any thread; the answers are secrets and stay in
// self-wiping buffers.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "bitcoin/secure.h"

namespace wallet {

// How many words the check asks for.
inline constexpr std::size_t QUIZ_WORDS = 3;

// The number of words in a phrase, normalised as a typed phrase is.
std::size_t word_count(std::string_view phrase);

// QUIZ_WORDS distinct positions, counted from 1 and in ascending order, drawn
// from the operating system's random source among the words of a phrase of
// `words` words. Throws std::invalid_argument when words < QUIZ_WORDS.
std::vector<std::size_t> quiz_positions(std::size_t words);

// True when every answer, normalised as a typed phrase is (case and blanks
// ignored), is the word of phrase at the position with the same index. False
// when the counts differ or a position lies outside the phrase.
bool quiz_passes(std::string_view phrase, const std::vector<std::size_t>& positions,
                 const std::vector<bitcoin::SecureString>& answers);

}  // namespace wallet
