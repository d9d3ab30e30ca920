// Hexadecimal text: the one reader of hex digits that every layer shares, so
// a txid, a raw transaction and a %-escape all accept the same characters.
#include "bitcoin/bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace bitcoin {
namespace {

TEST(Hex, DigitsInEitherCaseAndNothingElse) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},    {'G', -1},
      {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xc3', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_digit(c.c), c.value) << static_cast<int>(c.c);
}

TEST(Hex, TextIsHexOnlyWhenEveryCharacterIs) {
  const struct {
    std::string text;
    bool hex;
  } cases[] = {
      {"", true},
      {"00ff", true},
      {"DeadBeef", true},
      {"abc", true},
      {"0x00", false},
      {"00 ff", false},
      {"00ff\n", false},
      {std::string("0\0", 2), false},
      {"\xef\xbc\x90", false},  // a full-width digit is no digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hex(c.text), c.hex) << c.text;
    if (c.hex && c.text.size() % 2 == 0) {
      EXPECT_EQ(to_hex(from_hex(c.text)), ascii_lower(c.text)) << c.text;
    } else {
      EXPECT_THROW(from_hex(c.text), std::invalid_argument) << c.text;
    }
  }
}

TEST(Hex, LowerCaseTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("4A5E1E4BAAB89F3A"), "4a5e1e4baab89f3a");
  EXPECT_EQ(ascii_lower("Chunked, GZIP"), "chunked, gzip");
  // Bytes beyond ASCII are left alone whatever the C locale says.
  EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace bitcoin
