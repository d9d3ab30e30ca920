// The wallet file in a temporary HOME: exact text and mode, atomic
// replacement, failures that leave the previous file whole, and loading.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_home.h"
#include "wallet_core/errors.h"
#include "wallet_core/secret_box.h"
#include "wallet_core/wallet_file.h"

namespace {

namespace fs = std::filesystem;
using wallet::dump_json;
using wallet::Json;

// A box of the real shape; saving never looks inside, so no scrypt is needed.
Json box(const std::string& ct) {
  Json b = Json::object();
  // Insertion order matters: the exact-text test expects the members in the file in this same
  // order, from v to ct.
  b["v"] = 1;
  b["kdf"] = "scrypt";
  b["n"] = 32768;
  b["salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
  b["nonce"] = "AAAAAAAAAAAAAAAA";
  b["ct"] = ct;
  return b;
}

// Binary mode keeps every byte as stored, so comparisons are exact. A file that cannot be opened
// reads as empty text rather than throwing.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller's next line. The parent folder must already exist: a failed open is not reported.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Directory order is unspecified; the callers compare with a single name or with nothing, so it
// does not matter to them.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. A
// failed stat gives 0, which can't pass for 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(WalletFile, PathsFollowHome) {
  TempHome home;
  EXPECT_EQ(wallet::DATA_DIR(), home.path() / ".torvale_wallet");
  EXPECT_EQ(wallet::WALLET_FILE(), home.path() / ".torvale_wallet" / "wallet.json");
}

TEST(WalletFile, WithoutHomeTheUserDatabaseGivesTheDirectory) {
  TempHome home;  // restores HOME afterwards
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  // An ASSERT, as the next line reads through pw.
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(wallet::DATA_DIR(), fs::path(pw->pw_dir) / ".torvale_wallet");
}

TEST(WalletFile, SaveWritesExactTextWithMode600AndNoTemporaryFile) {
  TempHome home;
  const Json b = box("c2VjcmV0bw==");
  wallet::save_wallet(b);
  const std::string text = read_text(wallet::WALLET_FILE());
  EXPECT_EQ(text, dump_json(b));
  // The literal pins the format itself: comparing with dump_json alone would still pass if
  // dump_json changed its spacing or order.
  EXPECT_EQ(text,
            R"({"v": 1, "kdf": "scrypt", "n": 32768, "salt": "AAAAAAAAAAAAAAAAAAAAAA==", )"
            R"("nonce": "AAAAAAAAAAAAAAAA", "ct": "c2VjcmV0bw=="})");
  EXPECT_EQ(mode_of(wallet::WALLET_FILE()), 0600u);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
  EXPECT_EQ(dump_json(wallet::load_wallet()), dump_json(b));
}

TEST(WalletFile, SaveReplacesAnExistingFile) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // 5001 bytes, far longer than a box, so a save that overwrote in place without truncating would
  // leave a visible tail.
  write_text(wallet::WALLET_FILE(), std::string(5000, 'x') + "\n");
  ::chmod(wallet::WALLET_FILE().c_str(), 0644);
  // The first save replaces a foreign file, the second one that save_wallet itself made.
  wallet::save_wallet(box("first"));
  wallet::save_wallet(box("second"));
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), dump_json(box("second")));
  // The old file's 0644 must not carry over to its replacement.
  EXPECT_EQ(mode_of(wallet::WALLET_FILE()), 0600u);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
}

// Runs save_wallet under a file-size limit (which binds root too): the write
// of the temporary file fails part way.
TEST(WalletFile, FailedWriteLeavesThePreviousFileWhole) {
  TempHome home;
  wallet::save_wallet(box("previous"));
  const std::string before = read_text(wallet::WALLET_FILE());

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, a write past the limit fails with EFBIG instead.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so the process may raise it again without privileges. The box holds
  // 1000 characters in ct alone, well past 64 bytes.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    wallet::save_wallet(box(std::string(1000, 'A')));
  } catch (const std::system_error& e) {
    threw = true;
    EXPECT_EQ(e.code().value(), EFBIG) << e.what();
  }
  // The limit is lifted before the signal's handler returns, so that no write can meet the default
  // action while the limit still holds.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFile, ReadOnlyDataDirectoryFailsAndKeepsThePreviousFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempHome home;
  wallet::save_wallet(box("previous"));
  const std::string before = read_text(wallet::WALLET_FILE());
  ::chmod(wallet::DATA_DIR().c_str(), 0500);
  // Mode 0500 still lets the folder be listed and entered, but no entry can be created or renamed
  // in it.
  EXPECT_THROW(wallet::save_wallet(box("next")), std::system_error);
  ::chmod(wallet::DATA_DIR().c_str(), 0700);
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFile, UnusablePathsFailWithTheFileSystemsError) {
  {
    // A directory where the wallet file belongs: the rename is refused.
    TempHome home;
    fs::create_directories(wallet::WALLET_FILE());
    write_text(wallet::WALLET_FILE() / "keep", "x");
    EXPECT_THROW(wallet::save_wallet(box("x")), std::system_error);
    EXPECT_EQ(read_text(wallet::WALLET_FILE() / "keep"), "x");
    // The refused rename must not leave the temporary file behind.
    EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
  }
  {
    // A plain file where the data directory belongs.
    TempHome home;
    write_text(wallet::DATA_DIR(), "not a directory");
    EXPECT_THROW(wallet::save_wallet(box("x")), std::system_error);
    EXPECT_EQ(read_text(wallet::DATA_DIR()), "not a directory");
  }
}

TEST(WalletFile, LoadWithoutFileIsNullAndCreatesNothing) {
  TempHome home;
  EXPECT_TRUE(wallet::load_wallet().is_null());
  // Loading must not create the data folder as a side effect; the second half repeats the load
  // with the folder there but no file.
  EXPECT_FALSE(fs::exists(wallet::DATA_DIR()));
  fs::create_directories(wallet::DATA_DIR());
  EXPECT_TRUE(wallet::load_wallet().is_null());
  EXPECT_TRUE(entries(wallet::DATA_DIR()).empty());
}

TEST(WalletFile, LoadReturnsAnyJsonValueAsItIs) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // The content need not be a box. A file holding null therefore loads just like a missing file.
  for (const std::string text : {"{}", "null", "0", "[1, 2]", "{\"z\":1,\"a\":2}\n"}) {
    write_text(wallet::WALLET_FILE(), text);
    EXPECT_EQ(wallet::load_wallet(), Json::parse(text)) << text;
  }
}

TEST(WalletFile, LoadOfInvalidJsonIsAValueErrorWithTheParsersDescription) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // In turn: an empty file (an error, unlike a missing one), an object cut short, a bare word, a
  // byte that is not UTF-8, and a second value after the first.
  for (const std::string text : {"", "{\"v\": 1,", "hola", "{\"ct\": \"\xff\"}", "{} {}"}) {
    write_text(wallet::WALLET_FILE(), text);
    try {
      wallet::load_wallet();
      ADD_FAILURE() << "loaded: " << text;
    } catch (const wallet::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
    }
  }
}

TEST(WalletFile, UnreadableFileIsAFileSystemError) {
  TempHome home;
  fs::create_directories(wallet::WALLET_FILE());  // a directory cannot be read as a file
  EXPECT_THROW(wallet::load_wallet(), std::system_error);
  // The folder is empty, so remove can delete it and free the path for the save below.
  fs::remove(wallet::WALLET_FILE());

  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  wallet::save_wallet(box("x"));
  ::chmod(wallet::WALLET_FILE().c_str(), 0);
  // Handlers instead of EXPECT_THROW, to check the error code and to tell unreadable files
  // (system_error) from bad content (ValueError).
  try {
    wallet::load_wallet();
    ADD_FAILURE() << "read a file of mode 000";
  } catch (const wallet::ValueError&) {
    ADD_FAILURE() << "a file system failure became a ValueError";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EACCES);
  }
}

}  // namespace
