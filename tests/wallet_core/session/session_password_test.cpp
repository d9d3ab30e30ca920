// Changing the wallet password, and the setup checks run before the backup
// check: real wallet files in a temporary HOME.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "temp_home.h"
#include "wallet_core/wallet.h"

namespace {

using wallet::Session;
using wallet::ValueError;

const std::string PHRASE = "private portion copy dry razor before shadow apology today solid melt frown";
const std::string PASSPHRASE = "contraseña-ñ-Ω";
const std::string OLD_PW = "vieja contraseña";
const std::string NEW_PW = "Ω nueva-clave 2";

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ValueError message of fn, or "" when it does not throw one.
template <class Fn>
std::string refusal(Fn fn) {
  try {
    fn();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

class SessionPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { session.create(PHRASE, PASSPHRASE, OLD_PW, OLD_PW); }
  TempHome home;
  Session session{nullptr};  // no services: nothing here goes out
};

TEST_F(SessionPasswordTest, AfterAChangeOnlyTheNewPasswordOpensTheSameSecret) {
  const wallet::Json before = wallet::load_wallet();
  session.change_password(OLD_PW, NEW_PW, NEW_PW);
  const wallet::Json after = wallet::load_wallet();

  const wallet::WalletSecret s = session.read_secret(NEW_PW);
  EXPECT_EQ(std::string(s.phrase.data(), s.phrase.size()), PHRASE);
  EXPECT_EQ(std::string(s.passphrase.data(), s.passphrase.size()), PASSPHRASE);
  EXPECT_EQ(refusal([&] { session.read_secret(OLD_PW); }), "Contraseña incorrecta");
  // Sealed afresh: a new salt and nonce, the same cost.
  EXPECT_NE(after.at("salt"), before.at("salt"));
  EXPECT_NE(after.at("nonce"), before.at("nonce"));
  EXPECT_EQ(after.at("n"), before.at("n"));
}

TEST_F(SessionPasswordTest, RefusalsInOrderLeaveTheFileAsItWas) {
  const std::string before = read_text(wallet::WALLET_FILE());
  const struct {
    std::string current, fresh, repeat, message;
  } cases[] = {
      {OLD_PW, "1234567", "1234567", "La contraseña debe tener 8+ caracteres y coincidir"},
      {OLD_PW, NEW_PW, NEW_PW + " ", "La contraseña debe tener 8+ caracteres y coincidir"},
      // The new password is judged before the current one is tried.
      {"otra cosa", "corta", "corta", "La contraseña debe tener 8+ caracteres y coincidir"},
      {"otra cosa", NEW_PW, NEW_PW, "Contraseña incorrecta"},
      {OLD_PW + " ", NEW_PW, NEW_PW, "Contraseña incorrecta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { session.change_password(c.current, c.fresh, c.repeat); }), c.message)
        << c.current << " -> " << c.fresh;
    EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  }
  EXPECT_NO_THROW(session.read_secret(OLD_PW));
}

// A write that fails part way (a file-size limit binds root too): the old
// file stays whole and the old password still opens it.
TEST_F(SessionPasswordTest, AFailedSaveKeepsTheOldFileAndPassword) {
  const std::string before = read_text(wallet::WALLET_FILE());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    session.change_password(OLD_PW, NEW_PW, NEW_PW);
  } catch (const std::system_error&) {
    threw = true;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  EXPECT_NO_THROW(session.read_secret(OLD_PW));
  EXPECT_EQ(refusal([&] { session.read_secret(NEW_PW); }), "Contraseña incorrecta");
}

TEST(SessionSetupCheck, SameChecksAndMessagesAsCreateAndWritesNothing) {
  TempHome home;
  const struct {
    std::string phrase, password, repeat, message;
  } cases[] = {
      {"private portion copy", "corta", "otra", "Frase semilla no válida"},  // the phrase first
      {PHRASE, "1234567", "1234567", "La contraseña debe tener 8+ caracteres y coincidir"},
      {PHRASE, "12345678", "12345678 ", "La contraseña debe tener 8+ caracteres y coincidir"},
      {" PRIVATE portion copy dry razor before shadow apology today solid melt frown", "12345678", "12345678", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { Session::check_setup(c.phrase, c.password, c.repeat); }), c.message) << c.phrase;
  EXPECT_FALSE(std::filesystem::exists(wallet::WALLET_FILE()));
}

}  // namespace
