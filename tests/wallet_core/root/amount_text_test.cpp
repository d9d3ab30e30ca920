// Amounts written in BTC, and typed numbers read as rates and straight into
// satoshis, whatever the C locale says.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "spanish_locale.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"

namespace wallet {
namespace {

TEST(AmountTextTest, AmountsHaveExactlyEightDecimals) {
  // Padding and trailing zeros both stay: 546 becomes 0.00000546, and a whole bitcoin still shows
  // eight zeros after the point.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00000000"},       {1, "0.00000001"},         {546, "0.00000546"},
      {100000, "0.00100000"},  {100000000, "1.00000000"}, {2100000000000000, "21000000.00000000"},
      {-20141, "-0.00020141"}, {123456789, "1.23456789"},
  };
  for (auto [sats, text] : cases) EXPECT_EQ(btc(sats), text) << sats;
}

TEST(AmountTextTest, AmountsKeepEverySatoshi) {
  // The values sit where shortcuts break. -1 has a whole part of zero, so its sign cannot come
  // from that part. 2^53 + 1 is lost if the amount passes through a double. INT64_MIN has no
  // positive counterpart in 64 bits, so negating it before splitting off the digits would
  // overflow.
  const struct {
    std::int64_t sats;
    const char* text;
  } cases[] = {
      {-1, "-0.00000001"},
      {99'999'999, "0.99999999"},
      {-100'000'001, "-1.00000001"},
      // Beyond double precision: 2^53 + 1 satoshis.
      {9'007'199'254'740'993, "90071992.54740993"},
      {INT64_MAX, "92233720368.54775807"},
      {INT64_MIN, "-92233720368.54775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(btc(c.sats), c.text) << c.sats;
}

TEST(AmountTextTest, SignedAmountsCarryTheirSign) {
  EXPECT_EQ(signed_btc(100000), "+0.00100000");
  EXPECT_EQ(signed_btc(-20141), "-0.00020141");
  // Zero counts as non-negative here and takes the plus sign.
  EXPECT_EQ(signed_btc(0), "+0.00000000");
}

TEST(AmountTextTest, ReadsDecimalNumbersWithSignExponentAndBlanks) {
  // A number too large for a double reads as infinity and one too small reads as zero; neither
  // throws. Code that needs a finite rate must test for that itself.
  const std::pair<const char*, double> cases[] = {
      {"0.001", 0.001},
      {"1", 1.0},
      {"2000", 2000.0},
      {" 12.5 ", 12.5},
      {"+3", 3.0},
      {"-0.5", -0.5},
      {"1e-3", 0.001},
      {"1E+2", 100.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"\t0.00000546\n", 0.00000546},
      {"1e999", HUGE_VAL},
      {"-1e999", -HUGE_VAL},
      {"1e-999", 0.0},
      {"0.0", 0.0},
      {"000.25", 0.25},
  };
  // Doubles are compared exactly, so the reader must return the very value the compiler gives the
  // same literal; one step off fails.
  for (auto [text, value] : cases) EXPECT_EQ(read_number(text, "el importe"), value) << text;
}

TEST(AmountTextTest, RefusesWhatIsNotAPlainNumber) {
  // Several of these pass through strtod: it takes inf, nan and 0x10 whole, and stops quietly
  // after the first number in "1 2" or "10 (normal)". The last text holds digits, but not ASCII
  // ones.
  for (const char* text : {"", "   ", "abc", "1.2.3", "1e", "e5", ".", "+", "- 1", "1 2", "inf", "nan", "0x10", "1_000",
                           "10 (normal)", "١٢"}) {
    try {
      read_number(text, "el importe");
      ADD_FAILURE() << "accepted " << text;
    } catch (const wallet::ValueError& e) {
      // The label goes in as "el importe" and comes back with a capital, because it opens the
      // sentence.
      EXPECT_THAT(e.what(), ::testing::AnyOf(::testing::StartsWith("El importe no es un número: «"),
                                             ::testing::StrEq("Falta el importe")))
          << text;
    }
  }
}

TEST(AmountTextTest, DecimalCommaIsRefusedWithAClearMessage) {
  try {
    read_number("0,001", "el importe");
    ADD_FAILURE() << "accepted a comma";
  } catch (const wallet::ValueError& e) {
    EXPECT_STREQ(e.what(), "El importe lleva coma decimal; escribe los decimales con punto: «0,001»");
  }
  try {
    read_number(" 12,5 ", "la comisión");
    ADD_FAILURE() << "accepted a comma";
  } catch (const wallet::ValueError& e) {
    // The quoted text has lost its outer blanks: " 12,5 " is shown as «12,5».
    EXPECT_STREQ(e.what(), "La comisión lleva coma decimal; escribe los decimales con punto: «12,5»");
  }
}

TEST(AmountTextTest, ReadingIgnoresASpanishLocale) {
  SpanishLocale spanish;
  // A machine that cannot build the locale skips the test, but once it is built, failing to enter
  // it is a real failure.
  if (!spanish.built()) GTEST_SKIP() << "localedef could not build es_ES here";
  ASSERT_TRUE(spanish.enter());
  // Printing 0.5 first proves that the decimal comma is in force. Without that proof the checks
  // below could pass under the C locale and show nothing.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  EXPECT_STREQ(buf, "0,5") << "the locale really is Spanish";
  EXPECT_EQ(read_number("0.001", "el importe"), 0.001);
  EXPECT_EQ(btc(100000), "0.00100000");
  EXPECT_EQ(parse_sats("0.001", "el importe"), 100000);
}

TEST(AmountTextTest, SatoshisAreReadExactlyAndHalvesGoToTheEvenNeighbour) {
  // The long fractions lie just below and just above 1.5 satoshis, closer than a double can tell
  // apart, so they give 1 and 2 only if every digit is weighed. The last row is the largest amount
  // that fits in 64 bits.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0.001", 100000},
      {"0.00000546", 546},
      {"0.00000545", 545},
      {"1.23456789", 123456789},
      {"0", 0},
      {"000", 0},
      {".5", 50000000},
      {"5.", 500000000},
      {" 0.001\t", 100000},
      {"0.000000014", 1},
      {"0.000000016", 2},
      {"0.1", 10000000},
      {"0.3", 30000000},
      {"21000000", 2100000000000000},
      {"0.000000000000000000000000001", 0},
      {"0.0000000149999999999999999", 1},
      {"0.0000000150000000000000001", 2},
      {"92233720368.54775807", 9223372036854775807},
  };
  for (auto [text, sats] : cases) EXPECT_EQ(parse_sats(text, "el importe"), sats) << text;
  // Every exact half of a satoshi goes to the even neighbour.
  for (int k = 0; k < 64; ++k) {
    // The two digits of k fill the seventh and eighth decimals and the 5 lands on the ninth. For k
    // = 7 the text is 0.000000075, or 7.5 satoshis, which goes to 8; for k = 6 it is 6.5, which
    // goes to 6.
    const std::string half = "0.000000" + std::to_string(k / 10) + std::to_string(k % 10) + "5";  // k.5 sat
    EXPECT_EQ(parse_sats(half, "el importe"), k % 2 == 0 ? k : k + 1) << half;
  }
}

TEST(AmountTextTest, AnAmountIsDigitsAndOnePointNothingElse) {
  // Each reads as a number elsewhere; as an amount it is a slip. "1e3"
  // would be a thousand bitcoin.
  for (const char* text : {"1e3", "1E3", "1e-3", "0.1e-1", "+1", "-0.0001", "-0", "+0.5", " 1e3 "}) {
    try {
      parse_sats(text, "el importe");
      ADD_FAILURE() << "accepted " << text;
    } catch (const ValueError& e) {
      // The message differs from the one for text that is no number at all. Even "-0" is refused
      // for its sign, although its value is zero.
      EXPECT_THAT(e.what(), ::testing::StartsWith("El importe solo admite cifras y un punto decimal: «")) << text;
    }
  }
  // Rates keep the general syntax.
  EXPECT_EQ(read_number("1e1", "la comisión"), 10.0);
}

TEST(AmountTextTest, SatoshisOutOfRangeFail) {
  // The first text is INT64_MAX plus one. The second is INT64_MAX plus a half: the tie goes to the
  // even neighbour, which no longer fits, so the range has to hold after rounding too. The last
  // overflows 64 bits even before it is scaled to satoshis.
  for (const char* text : {"92233720368.54775808", "92233720368.547758075", "100000000000", "99999999999999999999"}) {
    try {
      parse_sats(text, "el importe");
      ADD_FAILURE() << "accepted " << text;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Importe fuera de rango") << text;
    }
  }
}

TEST(AmountTextTest, SatoshisRefuseWhatIsNotAPlainNumberWithTheSameMessages) {
  for (const char* text : {"", "abc", "1e", "inf", "nan", "0x10", "0,001"}) {
    std::string number, sats;
    try {
      read_number(text, "el importe");
    } catch (const ValueError& e) {
      number = e.what();
    }
    try {
      parse_sats(text, "el importe");
    } catch (const ValueError& e) {
      sats = e.what();
    }
    // Both strings stay empty when nothing is thrown, and two empty strings are equal, so this
    // check is what proves the text was refused.
    EXPECT_FALSE(sats.empty()) << text;
    EXPECT_EQ(sats, number) << text;
  }
}

// A whole rate has no decimal point, and 0.1 prints as typed rather than with the long tail of its
// binary value.
TEST(AmountTextTest, RatesAreWrittenInTheirShortestForm) {
  EXPECT_EQ(rate_text(20), "20");
  EXPECT_EQ(rate_text(12.5), "12.5");
  EXPECT_EQ(rate_text(2.25), "2.25");
  EXPECT_EQ(rate_text(0.1), "0.1");
}

}  // namespace
}  // namespace wallet
