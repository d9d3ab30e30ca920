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
#include <sys/wait.h>
#include <unistd.h>

#include "temp_home.h"
#include "wallet_core/errors.h"
#include "wallet_core/secrets/secret_box.h"
#include "wallet_core/secrets/wallet_file.h"

namespace {

namespace fs = std::filesystem;
using wallet::dump_json;
using wallet::Json;

// A box of the real shape; saving never looks inside, so no scrypt is needed.
Json box(const std::string& ct) {
  // Members are added in the order the format writes them, since
  // SaveWritesExactTextWithMode600AndNoTemporaryFile compares the saved text character by
  // character.
  Json b = Json::object();
  b["v"] = 1;
  b["kdf"] = "scrypt";
  b["n"] = 32768;
  b["salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
  b["nonce"] = "AAAAAAAAAAAAAAAA";
  b["ct"] = ct;
  return b;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> entries(const fs::path& dir) {
  // Directory iteration has no fixed order, so comparing the result with a list is reliable here
  // because the expected lists hold a single name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A failed stat gives 0, which matches none of the modes expected in these tests, so a missing
  // file shows up as a mismatch. The mask drops the file type but keeps the setuid, setgid and
  // sticky bits.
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
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(wallet::DATA_DIR(), fs::path(pw->pw_dir) / ".torvale_wallet");
}

TEST(WalletFile, SaveWritesExactTextWithMode600AndNoTemporaryFile) {
  TempHome home;
  const Json b = box("c2VjcmV0bw==");
  wallet::save_wallet(b);
  const std::string text = read_text(wallet::WALLET_FILE());
  EXPECT_EQ(text, dump_json(b));
  // The literal is needed besides the check above: a change in dump_json itself would alter both
  // sides of that one and go unnoticed.
  EXPECT_EQ(text, R"({"v": 1, "kdf": "scrypt", "n": 32768, "salt": "AAAAAAAAAAAAAAAAAAAAAA==", )"
                  R"("nonce": "AAAAAAAAAAAAAAAA", "ct": "c2VjcmV0bw=="})");
  EXPECT_EQ(mode_of(wallet::WALLET_FILE()), 0600u);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
  EXPECT_EQ(dump_json(wallet::load_wallet()), dump_json(b));
}

TEST(WalletFile, SaveReplacesAnExistingFile) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // The old content is longer than a box and is not JSON, so any leftover tail would show in the
  // comparison, and saving is shown not to depend on parsing what was there. The looser mode set
  // next must not survive the replacement either.
  write_text(wallet::WALLET_FILE(), std::string(5000, 'x') + "\n");
  ::chmod(wallet::WALLET_FILE().c_str(), 0644);
  wallet::save_wallet(box("first"));
  wallet::save_wallet(box("second"));
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), dump_json(box("second")));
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
  // Passing the limit raises SIGXFSZ, whose default action kills the process. With it ignored, the
  // write returns EFBIG, and that error can reach the catch below.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old value can be put back without privileges. The box
  // saved below holds 1000 letters in ct alone, well past 64 bytes.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    wallet::save_wallet(box(std::string(1000, 'A')));
  } catch (const std::system_error& e) {
    threw = true;
    EXPECT_EQ(e.code().value(), EFBIG) << e.what();
  }
  // Limit and handler belong to the whole process, so both are restored before anything else runs,
  // whether or not the save threw.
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
  // Creating the temporary file needs write permission on the folder, which 0500 takes away. An
  // existing folder is not given back its owner's write bit by save_wallet, so the save has to
  // fail.
  EXPECT_THROW(wallet::save_wallet(box("next")), std::system_error);
  ::chmod(wallet::DATA_DIR().c_str(), 0700);
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  EXPECT_EQ(entries(wallet::DATA_DIR()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFile, UnusablePathsFailWithTheFileSystemsError) {
  {
    // A directory where the wallet file belongs: the rename is refused.
    TempHome home;
    // This also creates the data directory above it. The file put inside makes the folder
    // non-empty and lets the test see that its content was left alone.
    fs::create_directories(wallet::WALLET_FILE());
    write_text(wallet::WALLET_FILE() / "keep", "x");
    EXPECT_THROW(wallet::save_wallet(box("x")), std::system_error);
    EXPECT_EQ(read_text(wallet::WALLET_FILE() / "keep"), "x");
    // The one entry is the folder itself, so the temporary file was removed after the refused
    // rename.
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
  EXPECT_FALSE(fs::exists(wallet::DATA_DIR()));
  // The second kind of absence: the folder is there but the file is not. It gives the same null,
  // and no file is created by looking.
  fs::create_directories(wallet::DATA_DIR());
  EXPECT_TRUE(wallet::load_wallet().is_null());
  EXPECT_TRUE(entries(wallet::DATA_DIR()).empty());
}

TEST(WalletFile, LoadReturnsAnyJsonValueAsItIs) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // Loading does not check that the value has the shape of a box; that is left to whoever uses it.
  // A file holding the text null therefore gives the same result as no file at all.
  for (const std::string text : {"{}", "null", "0", "[1, 2]", "{\"z\":1,\"a\":2}\n"}) {
    write_text(wallet::WALLET_FILE(), text);
    EXPECT_EQ(wallet::load_wallet(), Json::parse(text)) << text;
  }
}

TEST(WalletFile, LoadOfInvalidJsonIsAValueErrorWithTheParsersDescription) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  // An empty file is an error, unlike a missing one. The others are a text cut short, plain words,
  // a byte that is not valid UTF-8, and two values in a row, which shows that the whole text must
  // be a single value.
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
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  wallet::save_wallet(box("x"));
  ::chmod(wallet::WALLET_FILE().c_str(), 0);
  try {
    wallet::load_wallet();
    ADD_FAILURE() << "read a file of mode 000";
  } catch (const wallet::ValueError&) {
    ADD_FAILURE() << "a file system failure became a ValueError";
  } catch (const std::system_error& e) {
    // The error code has to survive, so that a caller can tell a file it may not read from one
    // whose content is damaged, which is a ValueError.
    EXPECT_EQ(e.code().value(), EACCES);
  }
}

// The folder holds the only copy of the secret: nobody but its owner may
// list or enter it, whether save_wallet creates it or finds it looser.
TEST(WalletFile, DataDirIsPrivate) {
  struct Case {
    const char* what;
    int before;  // -1: no folder yet
  };
  const Case cases[] = {{"created", -1},       {"world readable", 0755},  {"group writable", 0770},
                        {"open to all", 0777}, {"already private", 0700}, {"others only", 0707}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    // A fixed mask makes the cases independent of the environment. Under 022 a folder created with
    // default permissions would come out as 0755, so the "created" case passes only if save_wallet
    // tightens the mode itself.
    const ::mode_t old_mask = ::umask(022);
    if (c.before >= 0) {
      fs::create_directories(wallet::DATA_DIR());
      // The mode is set by chmod because the mask does not apply to it; create_directories alone
      // could not give 0770 or 0777 here.
      ASSERT_EQ(::chmod(wallet::DATA_DIR().c_str(), static_cast<::mode_t>(c.before)), 0);
    }
    wallet::save_wallet(box("x"));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(wallet::DATA_DIR()), 0700u);
    EXPECT_EQ(mode_of(wallet::WALLET_FILE()), 0600u);
    EXPECT_EQ(dump_json(wallet::load_wallet()), dump_json(box("x")));
  }
  {
    // A folder the owner made read-only loses the others' bits, never gains
    // the owner's write bit.
    TempHome home;
    fs::create_directories(wallet::DATA_DIR());
    ASSERT_EQ(::chmod(wallet::DATA_DIR().c_str(), 0555), 0);
    try {
      wallet::save_wallet(box("x"));  // fails unless run as root
    } catch (const std::system_error&) {}
    // From 0555 the group and other bits go and the owner's stay: 0555 & 0700 = 0500. The check
    // holds whether or not the save succeeded.
    EXPECT_EQ(mode_of(wallet::DATA_DIR()), 0500u);
  }
}

// Only a regular file of sane size is read. A FIFO in its place would block
// a plain open() for ever; it must be refused at once. Each case runs in a
// child process so that a hang fails the test instead of stalling it.
TEST(WalletFile, LoadRefusesAnythingButASmallRegularFile) {
  struct Case {
    const char* what;
    // Runs once the data directory exists and puts something at the wallet file's path. It is a
    // plain function pointer, so the lambdas in the table cannot capture anything.
    void (*plant)(const fs::path& file);
    const char* message_part;  // "" when the load must succeed
  };
  // The two quotes count towards the size: MAX_WALLET_FILE - 2 letters make a file of exactly the
  // limit, which loads, while MAX_WALLET_FILE letters make one two bytes over. The link points to
  // valid JSON, so it is refused for being a link and not for its content.
  const Case cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "no es un archivo normal"},
      {"folder", [](const fs::path& f) { fs::create_directories(f); }, "no es un archivo normal"},
      {"link to a good file",
       [](const fs::path& f) {
         write_text(f.parent_path() / "other.json", "{}");
         fs::create_symlink(f.parent_path() / "other.json", f);
       },
       "no es un archivo normal"},
      {"over 1 MiB", [](const fs::path& f) { write_text(f, "\"" + std::string(wallet::MAX_WALLET_FILE, 'a') + "\""); },
       "demasiado grande"},
      {"exactly 1 MiB",
       [](const fs::path& f) { write_text(f, "\"" + std::string(wallet::MAX_WALLET_FILE - 2, 'a') + "\""); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    fs::create_directories(wallet::DATA_DIR());
    c.plant(wallet::WALLET_FILE());
    // After the fork the child's memory is separate, so its outcome comes back as text through
    // this pipe.
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fd[0]);
      ::alarm(10);  // a blocked open or read ends the child, and fails below
      std::string outcome;
      try {
        wallet::load_wallet();
        outcome = "loaded";
      } catch (const wallet::ValueError& e) {
        outcome = std::string("ValueError:") + e.what();
      } catch (const std::exception& e) {
        outcome = std::string("other:") + e.what();
      }
      (void)!::write(pipe_fd[1], outcome.data(), outcome.size());
      ::_exit(0);
    }
    ::close(pipe_fd[1]);
    std::string outcome;
    char buf[512];
    // Reading ends when no write end is left open, which is why the parent closed its own first. A
    // child ended by the alarm closes its end too, so the loop cannot outlast it.
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) outcome.append(buf, static_cast<size_t>(n));
    ::close(pipe_fd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by SIGALRM did not exit normally, so a blocked load shows up here.
    ASSERT_TRUE(WIFEXITED(status)) << "load_wallet blocked or crashed";
    if (*c.message_part == 0) {
      EXPECT_EQ(outcome, "loaded");
    } else {
      // Searching backwards from position 0 can only match at the start, so this tests for the
      // prefix that the child adds for a ValueError.
      EXPECT_EQ(outcome.rfind("ValueError:", 0), 0u) << outcome;
      EXPECT_NE(outcome.find(c.message_part), std::string::npos) << outcome;
    }
  }
}

}  // namespace
