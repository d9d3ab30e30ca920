// The screen's texts and the reading of typed numbers, without widgets.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_home.h"
#include "wallet_core/errors.h"
#include "wallet_gui/format.h"

namespace gui {
namespace {

using wallet::Json;

TEST(FormatTest, AmountsHaveExactlyEightDecimals) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00000000"},          {1, "0.00000001"},          {546, "0.00000546"},
      {100000, "0.00100000"},     {100000000, "1.00000000"},  {2100000000000000, "21000000.00000000"},
      {-20141, "-0.00020141"},    {123456789, "1.23456789"},
  };
  for (auto [sats, text] : cases) EXPECT_EQ(btc(sats), text) << sats;
}

TEST(FormatTest, SignedAmountsCarryTheirSign) {
  EXPECT_EQ(signed_btc(100000), "+0.00100000");
  EXPECT_EQ(signed_btc(-20141), "-0.00020141");
  EXPECT_EQ(signed_btc(0), "+0.00000000");
}

TEST(FormatTest, BalanceShowsThePendingPartOnlyWhenThereIsOne) {
  using wallet::Utxo;
  EXPECT_EQ(balance_text({}), "Saldo: 0.00000000 BTC");
  EXPECT_EQ(balance_text({Utxo{"a", 0, 1000000, 0, 0, true}, Utxo{"b", 1, 5000, 1, 3, true}}),
            "Saldo: 0.01005000 BTC");
  EXPECT_EQ(balance_text({Utxo{"a", 0, 1000000, 0, 0, true}, Utxo{"b", 0, 500000, 0, 1, false}}),
            "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
  EXPECT_EQ(balance_text({Utxo{"b", 0, 500000, 0, 1, false}}), "Saldo: 0.00500000 BTC  (0.00500000 pendiente)");
}

TEST(FormatTest, DatesAreLocalTimeOrUnconfirmed) {
  EXPECT_EQ(date_text(std::nullopt), "Sin confirmar");
  EXPECT_EQ(date_text(0), "Sin confirmar");
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(date_text(1700000000), "2023-11-14 22:13");
  setenv("TZ", "<-03>3", 1);  // three hours behind UTC, no daylight saving
  tzset();
  EXPECT_EQ(date_text(1700000000), "2023-11-14 19:13");
  EXPECT_EQ(date_text(1231006505), "2009-01-03 15:15");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(FormatTest, FeeChoicesWriteTheNumbersAsGiven) {
  EXPECT_THAT(fee_choices(Json::parse(R"({"fast": 20, "normal": 10, "slow": 5, "economy": 2})")),
              ::testing::ElementsAre("20 (fast)", "10 (normal)", "5 (slow)", "2 (economy)"));
  EXPECT_THAT(fee_choices(Json::parse(R"({"economy": 1, "slow": 2.25, "normal": 7, "fast": 12.5, "x": 0})")),
              ::testing::ElementsAre("12.5 (fast)", "7 (normal)", "2.25 (slow)", "1 (economy)"));
}

TEST(FormatTest, FeeAnswerWithoutTheFourNumbersFails) {
  EXPECT_ANY_THROW(fee_choices(Json::parse(R"({"fast": 20, "slow": 5, "economy": 2})")));
  EXPECT_ANY_THROW(fee_choices(Json::parse("[20, 10, 5, 2]")));
  EXPECT_ANY_THROW(fee_choices(Json::parse("null")));
  EXPECT_ANY_THROW(fee_choices(Json::parse(R"({"fast": 20, "normal": "10", "slow": 5, "economy": 2})")));
}

TEST(FormatTest, ReadsDecimalNumbersWithSignExponentAndBlanks) {
  const std::pair<const char*, double> cases[] = {
      {"0.001", 0.001}, {"1", 1.0},       {"2000", 2000.0}, {" 12.5 ", 12.5}, {"+3", 3.0},
      {"-0.5", -0.5},   {"1e-3", 0.001},  {"1E+2", 100.0},  {".5", 0.5},      {"5.", 5.0},
      {"\t0.00000546\n", 0.00000546},     {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL},
      {"1e-999", 0.0},  {"0.0", 0.0},     {"000.25", 0.25},
  };
  for (auto [text, value] : cases) EXPECT_EQ(read_number(text, "el importe"), value) << text;
}

TEST(FormatTest, RefusesWhatIsNotAPlainNumber) {
  for (const char* text : {"", "   ", "abc", "1.2.3", "1e", "e5", ".", "+", "- 1", "1 2", "inf", "nan",
                           "0x10", "1_000", "10 (normal)", "١٢"}) {
    try {
      read_number(text, "el importe");
      ADD_FAILURE() << "accepted " << text;
    } catch (const wallet::ValueError& e) {
      EXPECT_THAT(e.what(), ::testing::AnyOf(::testing::StartsWith("El importe no es un número: «"),
                                             ::testing::StrEq("Falta el importe")))
          << text;
    }
  }
}

TEST(FormatTest, DecimalCommaIsRefusedWithAClearMessage) {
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
    EXPECT_STREQ(e.what(), "La comisión lleva coma decimal; escribe los decimales con punto: «12,5»");
  }
}

TEST(FormatTest, ReadingIgnoresASpanishLocale) {
  // Build a Spanish locale where the system has none, and make it current.
  TempHome dir;
  const std::string locpath = (dir.path() / "locales").string();
  std::filesystem::create_directories(locpath);
  const std::string cmd = "localedef -i es_ES -f UTF-8 " + locpath + "/es_ES.UTF-8 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build es_ES here";
  setenv("LOCPATH", locpath.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "es_ES.UTF-8"), nullptr);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  EXPECT_STREQ(buf, "0,5") << "the locale really is Spanish";
  EXPECT_EQ(read_number("0.001", "el importe"), 0.001);
  EXPECT_EQ(btc(100000), "0.00100000");
  EXPECT_EQ(to_sats(read_number("0.001", "el importe")), 100000);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

TEST(FormatTest, SatoshisRoundHalfToEven) {
  EXPECT_EQ(to_sats(0.001), 100000);
  EXPECT_EQ(to_sats(0.00000546), 546);
  EXPECT_EQ(to_sats(0.00000545), 545);
  EXPECT_EQ(to_sats(1.23456789), 123456789);
  EXPECT_EQ(to_sats(0.0), 0);
  EXPECT_EQ(to_sats(-0.0001), -10000);
  EXPECT_EQ(to_sats(0.000000014), 1);
  EXPECT_EQ(to_sats(0.000000016), 2);
  // Exact halves go to the even neighbour. Only amounts whose product is an
  // exact half in double precision test that; there are several below.
  int exact_halves = 0;
  for (int k = 0; k < 64; ++k) {
    const double half = k + 0.5;
    const double amount = half / 100000000.0;
    if (amount * 100000000.0 != half) continue;
    ++exact_halves;
    EXPECT_EQ(to_sats(amount), k % 2 == 0 ? k : k + 1) << half;
    EXPECT_EQ(to_sats(-amount), k % 2 == 0 ? -k : -(k + 1)) << half;
  }
  EXPECT_GT(exact_halves, 5);
}

TEST(FormatTest, SatoshisOutOfRangeFail) {
  EXPECT_THROW(to_sats(HUGE_VAL), wallet::ValueError);
  EXPECT_THROW(to_sats(-HUGE_VAL), wallet::ValueError);
  EXPECT_THROW(to_sats(std::numeric_limits<double>::quiet_NaN()), wallet::ValueError);
  EXPECT_THROW(to_sats(1e11), wallet::ValueError);
  EXPECT_EQ(to_sats(21000000.0), 2100000000000000);
}

TEST(FormatTest, ConfirmationHasSevenLines) {
  wallet::BuiltTx tx;
  tx.amount = 9000;
  tx.fee = 141;
  tx.change = 0;
  EXPECT_EQ(confirm_text(tx, "bc1qxyz"),
            "Enviar 0.00009000 BTC a\nbc1qxyz\n\nComisión: 0.00000141 BTC\nCambio: 0.00000000 BTC\n\n"
            "Las transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?");
}

}  // namespace
}  // namespace gui
