// Core dumps off: checked in a child process, so the test runner itself keeps
// its usual settings.
#include "wallet_core/secrets/process_guard.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcessGuard, NoCoreDumpAndNotDumpable) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = wallet::disable_core_dumps();
    rlimit core{1, 1};
    const bool no_core = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    const bool undumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    // Once the hard limit is 0, an unprivileged process cannot raise it again.
    rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
    const bool stays = ::geteuid() == 0 || ::setrlimit(RLIMIT_CORE, &raise) != 0;
    ::_exit(ok && no_core && undumpable && stays ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
