// The program itself turns core dumps off at start: the real executable is
// started (offscreen, in a temporary HOME, so it only shows the setup screen
// and asks no service) with a core limit above zero, and its limits are read
// from /proc while it runs.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_home.h"

namespace {

// The soft and hard "Max core file size" of a process, or nothing.
bool core_limits(pid_t pid, std::string& soft, std::string& hard) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    return static_cast<bool>(fields >> soft >> hard);
  }
  return false;
}

TEST(Program, TurnsCoreDumpsOffAtStart) {
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "core dumps are already off for this user";
  TempHome home;
  const std::string home_dir = home.path().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A limit the program has to lower itself.
    rlimit some{core.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : core.rlim_max, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &some);
    ::setenv("HOME", home_dir.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(TORVALE_WALLET_EXE, TORVALE_WALLET_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string soft, hard;
  bool off = false;
  for (int i = 0; i < 500 && !off; ++i) {
    off = core_limits(child, soft, hard) && soft == "0" && hard == "0";
    if (!off) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Not dumpable: the kernel hands the process's /proc entries to root.
  struct stat st {};
  const bool owned_by_root =
      ::stat(("/proc/" + std::to_string(child) + "/environ").c_str(), &st) == 0 && st.st_uid == 0;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(off) << "core limits: " << soft << " " << hard;
  if (::geteuid() != 0) EXPECT_TRUE(owned_by_root) << "the program is still dumpable";
}

}  // namespace
