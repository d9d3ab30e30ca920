// The wallet's folder belongs to one program at a time, and nothing there is
// ever written over by accident: a second holder of the folder is refused
// (in this process or another), a new wallet never replaces a file that
// appeared since start-up, files set aside never take each other's name, and
// the temporaries a killed save left are cleared by the holder alone. Real
// files in a temporary HOME; the other program is a forked child.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/secrets/atomic_file.h"
#include "wallet_core/secrets/folder_lock.h"
#include "wallet_core/secrets/private_file.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using namespace session_test;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Runs body in a forked child and returns its exit code: another program
// on the same folder.
int in_another_process(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLockTest, OneHolderAtATimeInThisProcessOrAnother) {
  TempHome home;
  {
    FolderLock first = Session::claim_folder();
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first.dir(), DATA_DIR());
    EXPECT_EQ(mode_of(DATA_DIR()), 0700u);
    EXPECT_EQ(mode_of(DATA_DIR() / FolderLock::FILE_NAME), 0600u);

    // A second window of this program, and another program.
    EXPECT_FALSE(Session::claim_folder().held());
    EXPECT_EQ(in_another_process([] { return Session::claim_folder().held() ? 1 : 0; }), 0);

    // Moved, it is still held once.
    FolderLock moved = std::move(first);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): a moved-from lock holds nothing
    EXPECT_FALSE(Session::claim_folder().held());
  }
  // Gone with its holder, for this process and the next.
  EXPECT_EQ(in_another_process([] { return Session::claim_folder().held() ? 0 : 1; }), 0);
  EXPECT_TRUE(Session::claim_folder().held());
}

TEST(FolderLockTest, AHolderKilledHardLeavesNothingHeld) {
  TempHome home;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const FolderLock lock = Session::claim_folder();
    const char c = lock.held() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(Session::claim_folder().held()) << "held by the child";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(Session::claim_folder().held()) << "the kernel dropped the dead child's lock";
}

TEST(FolderLockTest, OnlyARegularFileOfOursIsLocked) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const fs::path target = home.path() / "elsewhere";
  write_all(target, "no es nuestro");
  fs::create_symlink(target, DATA_DIR() / FolderLock::FILE_NAME);
  EXPECT_THROW(Session::claim_folder(), std::system_error);
  EXPECT_EQ(read_all(target), "no es nuestro");
  fs::remove(DATA_DIR() / FolderLock::FILE_NAME);
  ASSERT_EQ(::mkfifo((DATA_DIR() / FolderLock::FILE_NAME).c_str(), 0600), 0);
  EXPECT_THROW(Session::claim_folder(), std::system_error) << "a FIFO, without blocking";
}

TEST(FolderLockTest, TheHolderClearsWhatAKilledSaveLeftAndNothingElse) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const std::vector<std::string> stale = {".wallet.json.a1B2c3", ".payments.json.XyZ012", ".labels.json.000000"};
  const std::vector<std::string> kept = {
      "wallet.json",          "payments.json",       ".wallet.json.a1B2c",  // one letter short
      ".wallet.json.a1B2c3d", ".wallet.json.a1-2c3", ".notes.json.a1B2c3", "wallet.json.ilegible-1700000000",
      ".wallet.json.dir123"};
  for (const std::string& n : stale) write_all(DATA_DIR() / n, "a medias");
  for (const std::string& n : kept)
    if (n != ".wallet.json.dir123") write_all(DATA_DIR() / n, "se queda");
  fs::create_directory(DATA_DIR() / ".wallet.json.dir123");

  {
    const FolderLock mine = Session::claim_folder();
    ASSERT_TRUE(mine.held());
    for (const std::string& n : stale) EXPECT_FALSE(fs::exists(DATA_DIR() / n)) << n;
    for (const std::string& n : kept) EXPECT_TRUE(fs::exists(DATA_DIR() / n)) << n;

    // A second start finds the folder held: the holder's saves may be under
    // way, so it clears nothing.
    for (const std::string& n : stale) write_all(DATA_DIR() / n, "a medias");
    EXPECT_FALSE(Session::claim_folder().held());
    for (const std::string& n : stale) EXPECT_TRUE(fs::exists(DATA_DIR() / n)) << n;
  }
}

// ------------------------------------------------ a new wallet, never over one

TEST_F(SessionTest, CreatingNeverReplacesAWalletFileThatAppearedSinceStartUp) {
  const std::string pw = "contraseña segura";
  ASSERT_FALSE(Session::exists()) << "start-up offers setup";
  // Meanwhile another window saves a wallet of another phrase.
  save_wallet(encrypt_secret({{"m", ABANDON}, {"p", "la otra"}}, "la otra contraseña"));
  const std::string theirs = read_all(WALLET_FILE());
  try {
    session.create(ABANDON, "", pw, pw);
    ADD_FAILURE() << "created over it";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), WALLET_EXISTS);
  }
  EXPECT_EQ(read_all(WALLET_FILE()), theirs);
  EXPECT_THAT(names_in(DATA_DIR()), ::testing::ElementsAre("wallet.json")) << "no temporary left behind";
  EXPECT_FALSE(session.is_open());
}

TEST_F(SessionTest, WhatStandsAtTheWalletFileDecidesACreate) {
  const std::string pw = "contraseña segura";
  struct Case {
    const char* why;
    std::function<void()> put;  // what is at WALLET_FILE; nothing for none
    bool created;
    bool set_aside;  // the old content kept under another name
  };
  const Case cases[] = {
      {"nothing", [] {}, true, false},
      {"an empty value: no wallet, start-up offers setup over it", [&] { write_file("{}"); }, true, true},
      {"text that is no JSON: never replaced", [&] { write_file("{\"v\": 1, \"ct\": \"cortado"); }, false, false},
      {"a folder", [] { fs::create_directories(WALLET_FILE() / "dentro"); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(DATA_DIR());
    c.put();
    const std::string before = fs::is_regular_file(WALLET_FILE()) ? read_all(WALLET_FILE()) : "";
    bool created = true;
    try {
      session.create(ABANDON, "", pw, pw);
    } catch (const ValueError&) {
      created = false;
    }
    EXPECT_EQ(created, c.created);
    if (created) {
      EXPECT_TRUE(load_wallet().contains("ct")) << "the new box";
      EXPECT_EQ(mode_of(WALLET_FILE()), 0600u);
    } else if (fs::is_regular_file(WALLET_FILE())) {
      EXPECT_EQ(read_all(WALLET_FILE()), before);
    }
    int aside = 0;
    for (const std::string& n : names_in(DATA_DIR()))
      if (n.starts_with("wallet.json.ilegible-")) {
        ++aside;
        EXPECT_EQ(read_all(DATA_DIR() / n), before);
      }
    EXPECT_EQ(aside, c.set_aside ? 1 : 0);
  }
}

// ------------------------------------------------ names that never collide

TEST(SetAsideTest, TwoInTheSameSecondBothKeepTheirContent) {
  TempHome home;
  fs::create_directories(DATA_DIR());
  const fs::path file = DATA_DIR() / "labels.json";
  std::vector<fs::path> aside;
  for (int i = 0; i < 3; ++i) {
    write_all(file, "copia " + std::to_string(i));
    std::error_code ec;
    aside.push_back(set_aside(file, ec));
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(file));
  }
  // However the seconds fell, each copy is whole under its own name.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_all(aside[static_cast<std::size_t>(i)]), "copia " + std::to_string(i));
  EXPECT_EQ(std::set<fs::path>(aside.begin(), aside.end()).size(), 3u);

  // Forced into one second: names after the first take a counter.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (auto t = now - 1; t < now + 60; ++t) write_all(file.string() + ".ilegible-" + std::to_string(t), "ocupado");
  write_all(file, "otra");
  std::error_code ec;
  const fs::path next = set_aside(file, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_THAT(next.filename().string(), ::testing::MatchesRegex(R"(labels\.json\.ilegible-[0-9]+-[0-9]+)"));
  EXPECT_EQ(read_all(next), "otra");
}

TEST(AtomicFileTest, ANewFileIsPutInPlaceOnlyWhereNothingIs) {
  TempHome home;
  const fs::path file = home.path() / "nuevo.json";
  write_file_new(file, "primero");
  EXPECT_EQ(read_all(file), "primero");
  EXPECT_EQ(mode_of(file), 0600u);
  try {
    write_file_new(file, "segundo");
    ADD_FAILURE() << "replaced";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_all(file), "primero");
  // Nor over a link to elsewhere (the link itself is something).
  const fs::path link = home.path() / "enlace.json";
  fs::create_symlink(home.path() / "no_existe", link);
  EXPECT_THROW(write_file_new(link, "x"), std::system_error);
  EXPECT_FALSE(fs::exists(home.path() / "no_existe"));
  EXPECT_THAT(names_in(home.path()), ::testing::UnorderedElementsAre("nuevo.json", "enlace.json"));
}

}  // namespace
}  // namespace wallet
