// The screen's texts, without widgets.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "spanish_locale.h"
#include "wallet_core/errors.h"
#include "wallet_gui/format.h"

namespace gui {
namespace {

// Amounts are in satoshis, 100 000 000 to the BTC. The first number is printed as it is, with the
// pending part neither added nor subtracted: 1500000 with 500000 pending still reads 0.01500000.
TEST(FormatTest, BalanceShowsThePendingPartOnlyWhenThereIsOne) {
  EXPECT_EQ(balance_text({}), "Saldo: 0.00000000 BTC");
  EXPECT_EQ(balance_text({1005000, 0}), "Saldo: 0.01005000 BTC");
  EXPECT_EQ(balance_text({1500000, 500000}), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
  EXPECT_EQ(balance_text({500000, 500000}), "Saldo: 0.00500000 BTC  (0.00500000 pendiente)");
}

TEST(FormatTest, DatesAreLocalTimeOrUnconfirmed) {
  EXPECT_EQ(date_text(std::nullopt), "Sin confirmar");
  EXPECT_EQ(date_text(0), "Sin confirmar");
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards old serves only
  // to tell whether TZ was set.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(date_text(1700000000), "2023-11-14 22:13");
  // POSIX writes the offset with the sign reversed: 3 means UTC is three hours ahead, so 22:13 UTC
  // becomes 19:13.
  setenv("TZ", "<-03>3", 1);  // three hours behind UTC, no daylight saving
  tzset();
  EXPECT_EQ(date_text(1700000000), "2023-11-14 19:13");
  EXPECT_EQ(date_text(1231006505), "2009-01-03 15:15");
  // TZ belongs to the whole process, so later tests would see a change left behind. An unset TZ is
  // unset again rather than left empty, as the two can mean different zones.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FormatTest, FeeChoicesWriteTheNumbersInTheirShortestForm) {
  EXPECT_THAT(fee_choices({20, 10, 5, 2}),
              ::testing::ElementsAre("20 (fast)", "10 (normal)", "5 (slow)", "2 (economy)"));
  // Fractions keep just the digits they need (12.5, 2.25) and whole rates get no ".0". The labels
  // follow the position of the numbers, not their size.
  EXPECT_THAT(fee_choices({12.5, 7, 2.25, 1}),
              ::testing::ElementsAre("12.5 (fast)", "7 (normal)", "2.25 (slow)", "1 (economy)"));
}

TEST(FormatTest, BalanceInItsTwoParts) {
  struct Case {
    wallet::Balance b;
    std::string total, pending;
  };
  // The third number is the frozen amount, zero where omitted. It shares one pair of brackets with
  // the pending part, and a part that is zero is left out along with its comma.
  const Case cases[] = {
      {{1005000, 0}, "Saldo: 0.01005000 BTC", ""},
      {{1500000, 500000}, "Saldo: 0.01500000 BTC", "(0.00500000 pendiente)"},
      {{1500000, 500000, 1000000}, "Saldo: 0.01500000 BTC", "(0.00500000 pendiente, 0.01000000 congelado)"},
      {{1500000, 0, 1000000}, "Saldo: 0.01500000 BTC", "(0.01000000 congelado)"},
  };
  for (const Case& c : cases) {
    const BalanceParts p = balance_parts(c.b);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.pending, c.pending);
    // Ties the two functions together: the one-line text is both parts joined by two spaces, or
    // the total alone, with no trailing blanks, when the second is empty.
    EXPECT_EQ(balance_text(c.b), c.pending.empty() ? c.total : c.total + "  " + c.pending);
  }
}

// The replacement dialogs' texts, with the rate paid now written with a
// point whatever the locale: the window runs under the user's.
TEST(FormatTest, ReplacementTextsShowTheRatePaidNow) {
  struct Case {
    wallet::BumpKind kind;
    std::int64_t fee, vsize;
    std::string title, prompt, confirm_title;
  };
  // The rate is fee over vsize with two decimals: 353 / 141 = 2.503..., shown as 2.50. The last
  // case has a vsize of zero and must give 0.00 instead of a division by zero.
  const Case cases[] = {
      {wallet::BumpKind::speed_up, 353, 141, "Acelerar pago",
       "Comisión actual: 2.50 sat/vB.\nNueva comisión (sat/vB):", "Confirmar aceleración"},
      {wallet::BumpKind::cancel, 141, 141, "Cancelar pago",
       "Comisión actual: 1.00 sat/vB.\nComisión para cancelar (sat/vB):", "Confirmar cancelación"},
      {wallet::BumpKind::speed_up, 0, 0, "Acelerar pago",
       "Comisión actual: 0.00 sat/vB.\nNueva comisión (sat/vB):", "Confirmar aceleración"},
  };
  const auto check = [&] {
    for (const Case& c : cases) {
      const ReplacementTexts t = replacement_texts(c.kind, c.fee, c.vsize);
      EXPECT_EQ(t.title, c.title);
      EXPECT_EQ(t.prompt, c.prompt);
      EXPECT_EQ(t.confirm_title, c.confirm_title);
    }
  };
  check();

  // Again under a Spanish locale.
  SpanishLocale spanish;
  // The skip returns from the test here, but the first check() has already run, so its failures
  // still count.
  if (!spanish.built()) GTEST_SKIP() << "localedef could not build es_ES here";
  ASSERT_TRUE(spanish.enter());
  char buf[32];
  // snprintf follows the locale's decimal sign, so "2,50" proves the switch took effect; otherwise
  // the second check() would merely repeat the first.
  std::snprintf(buf, sizeof buf, "%.2f", 2.5);
  EXPECT_STREQ(buf, "2,50") << "the locale really is Spanish";
  check();
  spanish.leave();
}

}  // namespace
}  // namespace gui
