// The wallet file when the disk gives out or the file is damaged: a save that
// hits a file-size limit fails and leaves the previous file whole; a file cut
// short at any length, or a box whose sealed part is cut short, gives a clear
// error and never a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_home.h"
#include "wallet_core/wallet.h"

namespace {

namespace fs = std::filesystem;

const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// One sealed box for the whole file: sealing costs a full scrypt.
const wallet::Json& box() {
  static const wallet::Json b = wallet::encrypt_secret({{"m", kPhrase}, {"p", "frase ñ"}}, "contraseña");
  return b;
}

// How a save ended in the child process.
enum SaveOutcome { kSaved = 0, kFileError = 1, kOtherError = 2 };

// Saves new_box in a forked child whose files may grow to at most limit
// bytes (SIGXFSZ ignored, so an oversize write fails with EFBIG instead of
// killing the child). Returns the outcome.
int save_with_size_limit(const wallet::Json& new_box, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(kOtherError);
    try {
      wallet::save_wallet(new_box);
      _exit(kSaved);
    } catch (const std::system_error&) {  // filesystem_error included
      _exit(kFileError);
    } catch (...) {
      _exit(kOtherError);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(WalletFileFaults, SaveBeyondTheFileSizeLimitFailsAndKeepsThePreviousFile) {
  TempHome home;
  wallet::save_wallet({{"v", 1}, {"previous", "box"}});
  const std::string previous = read_file(wallet::WALLET_FILE());
  const std::string next = wallet::dump_json(box());

  for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{next.size() / 2}, rlim_t{next.size() - 1}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(save_with_size_limit(box(), limit), kFileError);
    EXPECT_EQ(read_file(wallet::WALLET_FILE()), previous);
    // No half-written temporary file is left beside it.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(wallet::DATA_DIR())) {
      ++entries;
      EXPECT_EQ(e.path().filename(), "wallet.json");
    }
    EXPECT_EQ(entries, 1u);
  }
  // Room for exactly the new text: the save goes through.
  EXPECT_EQ(save_with_size_limit(box(), next.size()), kSaved);
  EXPECT_EQ(read_file(wallet::WALLET_FILE()), next);
}

TEST(WalletFileFaults, FileCutAtEveryLengthIsAClearError) {
  TempHome home;
  wallet::save_wallet(box());
  const std::string whole = read_file(wallet::WALLET_FILE());
  for (std::size_t len = 0; len < whole.size(); ++len) {
    SCOPED_TRACE(len);
    write_file(wallet::WALLET_FILE(), whole.substr(0, len));
    // Any prefix of an object is not JSON: the parser's description, which
    // the unlock screen shows.
    try {
      const wallet::Json loaded = wallet::load_wallet();
      ADD_FAILURE() << "a cut file loaded as " << loaded.dump();
    } catch (const wallet::ValueError& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
  write_file(wallet::WALLET_FILE(), whole);
  EXPECT_EQ(wallet::decrypt_secret(wallet::load_wallet(), "contraseña")["m"], kPhrase);
}

TEST(WalletFileFaults, SealedPartsCutShortAreAWrongPassword) {
  // Valid JSON whose base64 members are cut: "ct" and "nonce" faults read as
  // a wrong password, a cut "salt" as a bad salt or a wrong password (a cut
  // at a multiple of four is still base64). Every cut costs one scrypt, so
  // the cuts are spread over each member rather than at every length.
  const wallet::Json& whole = box();
  for (const char* member : {"ct", "nonce", "salt"}) {
    const std::string text = whole[member].get<std::string>();
    for (std::size_t len = 0; len < text.size(); len += (std::string(member) == "ct" ? 9 : 5)) {
      SCOPED_TRACE(std::string(member) + " cut to " + std::to_string(len));
      wallet::Json cut = whole;
      cut[member] = text.substr(0, len);
      try {
        wallet::decrypt_secret(cut, "contraseña");
        ADD_FAILURE() << "a cut box opened";
      } catch (const wallet::ValueError& e) {
        if (std::string(member) != "salt")
          EXPECT_STREQ(e.what(), "Contraseña incorrecta");
        else
          EXPECT_STRNE(e.what(), "");
      }
    }
  }
}

}  // namespace
