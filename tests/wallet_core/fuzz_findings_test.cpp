// What fuzzing found, stated as the behaviour that is now expected. The inputs
// themselves are replayed through the fuzz harnesses in tests/fuzz_regressions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_home.h"
#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"
#include "wallet_core/secrets/secret_box.h"
#include "wallet_core/secrets/wallet_file.h"

namespace {

// A number beyond a double's range came out of the parser as the JSON
// library's out_of_range, not as the ValueError every unreadable text gives:
// a service answer holding one escaped synchronisation's checks, and a wallet
// file holding one missed the unlock screen's error dialog.
TEST(FuzzFindings, NumberBeyondDoubleRangeIsUnreadableText) {
  for (const char* text : {"1e400", "[-76e8199196]", "{\"n\": 1E+999}"}) {
    SCOPED_TRACE(text);
    try {
      wallet::parse_json(text);
      FAIL() << "parsed";
    } catch (const wallet::ValueError& e) {
      // Like every parse message, it does not quote the other side's text.
      EXPECT_EQ(std::string(e.what()).find("e4"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("76"), std::string::npos) << e.what();
    }
  }
  // Large numbers a double holds still read.
  EXPECT_EQ(wallet::parse_json("1e300").get<double>(), 1e300);

  TempHome home;
  std::filesystem::create_directories(wallet::DATA_DIR());
  std::ofstream(wallet::WALLET_FILE()) << R"({"v": 1, "n": 1e400})";
  EXPECT_THROW(wallet::load_wallet(), wallet::ValueError);
}

}  // namespace
