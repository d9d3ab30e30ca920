/*
 * Checks UTF-8 decoding, encoding and counting against each other. A small helper walks a text
 * with the decoder and records each code point with its fault, and the table test compares those
 * steps one by one. The remaining tests encode code points and read them back, and count
 * characters in sound and broken text.
 */
#include "wallet_core/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using wallet::Utf8Fault;

struct Step {
  char32_t c;
  Utf8Fault fault;
};

// Every code point of text, as the decoder walks it.
std::vector<Step> walk(const std::string& text) {
  std::vector<Step> out;
  // The decoder moves i forward itself, so the loop ends only because each call consumes at least
  // one byte, even on a fault.
  for (std::size_t i = 0; i < text.size();) {
    Utf8Fault fault;
    const char32_t c = wallet::next_code_point(text, i, &fault);
    out.push_back({c, fault});
  }
  return out;
}

TEST(Utf8, DecodesWellFormedTextAndRefusesTheRestByteByByte) {
  constexpr char32_t R = wallet::REPLACEMENT_CHARACTER;
  const Utf8Fault ok = Utf8Fault::none, bad = Utf8Fault::malformed, cut = Utf8Fault::truncated;
  struct Case {
    std::string text;
    std::vector<Step> steps;
  };
  // A fault consumes a single byte and decoding resumes at the next one. The cut-off E2 82
  // therefore gives two steps: E2 is truncated, then 82 is malformed as a continuation byte on its
  // own.
  const Case cases[] = {
      {"a", {{'a', ok}}},
      {"\xC3\xB1", {{0xF1, ok}}},                     // ñ
      {"\xE2\x82\xAC", {{0x20AC, ok}}},               // €
      {"\xF0\x9F\x98\x80", {{0x1F600, ok}}},          // an emoji, beyond the basic plane
      {"\x80", {{R, bad}}},                           // a continuation byte alone
      {"\xC0\xAF", {{R, bad}, {R, bad}}},             // overlong '/'
      {"\xED\xA0\x80", {{R, bad}, {R, bad}, {R, bad}}},  // a surrogate
      {"\xF4\x90\x80\x80", {{R, bad}, {R, bad}, {R, bad}, {R, bad}}},  // above U+10FFFF
      {"\xFF", {{R, bad}}},
      {"\xE2\x82", {{R, cut}, {R, bad}}},             // the text ends inside
      {"\xC3(", {{R, bad}, {'(', ok}}},               // a lead byte without its follower
  };
  for (const Case& c : cases) {
    const std::vector<Step> got = walk(c.text);
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // same k.
    ASSERT_EQ(got.size(), c.steps.size()) << c.text;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].c, c.steps[k].c) << c.text << " at " << k;
      EXPECT_EQ(got[k].fault, c.steps[k].fault) << c.text << " at " << k;
    }
  }
}

TEST(Utf8, WritesBackWhatItReads) {
  // The values sit at the edges where the encoded length changes, such as 0x7FF with two bytes and
  // 0x800 with three. U+FFFD is the replacement character itself: written properly it reads back
  // with no fault, so only the fault tells it from a decoding error.
  for (char32_t c : {char32_t{0x24}, char32_t{0xA2}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string text;
    wallet::append_utf8(text, c);
    std::size_t i = 0;
    Utf8Fault fault;
    EXPECT_EQ(wallet::next_code_point(text, i, &fault), c);
    EXPECT_EQ(fault, Utf8Fault::none);
    EXPECT_EQ(i, text.size());
  }
}

TEST(Utf8, CodePointsCountCharactersNotBytes) {
  EXPECT_EQ(wallet::code_points(""), 0u);
  // The ñ takes two bytes, so these 11 bytes count as 10.
  EXPECT_EQ(wallet::code_points("contraseña"), 10u);
  EXPECT_EQ(wallet::code_points("\xF0\x9F\x98\x80x"), 2u);
  EXPECT_EQ(wallet::code_points("\xE2\x82"), 2u);  // each byte of a broken sequence counts
}

}  // namespace
