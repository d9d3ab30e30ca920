/*
 * Picks random word positions in a recovery phrase and checks the words typed back for them.
 * Positions count from 1 both where they are drawn and where they are looked up. Phrase and
 * answers pass through the same norm before they are compared, and the normalised copies are held
 * in PlainText.
 */
#include "wallet_core/secrets/backup_quiz.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bitcoin/hash.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/secrets/secret.h"

namespace wallet {
namespace {

// The n-th word (from 1) of a normalised phrase, or empty past its end.
std::string_view word_at(std::string_view phrase, std::size_t n) {
  // For "ab cd" and n = 2, the first pass ends at 2 and moves start to 3, and the second returns
  // "cd". The result points into phrase, which must outlive it.
  std::size_t start = 0;
  for (std::size_t i = 1; start <= phrase.size(); ++i) {
    std::size_t end = phrase.find(' ', start);
    if (end == std::string_view::npos) end = phrase.size();
    if (i == n) return phrase.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

// A uniform random number below n, without modulo bias.
std::size_t uniform_below(std::size_t n) {
  // The largest multiple of n that fits: for n = 12 it is 4294967292, and the few draws from there
  // up are repeated.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % static_cast<std::uint32_t>(n);
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    bitcoin::random_bytes(b);
    const std::uint32_t v =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (v < limit) return v % n;
  }
}

}  // namespace

std::size_t word_count(std::string_view phrase) {
  const PlainText m(norm(phrase));
  if (m.str().empty()) return 0;
  return static_cast<std::size_t>(std::count(m.str().begin(), m.str().end(), ' ')) + 1;
}

std::vector<std::size_t> quiz_positions(std::size_t words) {
  // With fewer words than QUIZ_WORDS the loop below could never find enough distinct positions.
  if (words < QUIZ_WORDS) throw std::invalid_argument("quiz_positions: phrase too short");
  std::vector<std::size_t> out;
  while (out.size() < QUIZ_WORDS) {
    const std::size_t p = uniform_below(words) + 1;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool quiz_passes(std::string_view phrase, const std::vector<std::size_t>& positions,
                 const std::vector<bitcoin::SecureString>& answers) {
  if (positions.size() != answers.size()) return false;
  const PlainText m(norm(phrase));
  bool all = true;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::string_view expected = word_at(m.str(), positions[i]);
    // An empty expected word means a position outside the phrase; without that test a blank answer
    // would match it.
    const PlainText given(norm(std::string_view(answers[i])));
    // Every answer is compared, so the time taken says nothing about which
    // one was wrong.
    all = (!expected.empty() && given.str() == expected) && all;
  }
  return all;
}

}  // namespace wallet
