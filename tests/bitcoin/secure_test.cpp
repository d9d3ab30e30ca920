// Secret buffers: locked in RAM while they live, where the system allows it,
// with the locks counted per page so that freeing one buffer never unlocks
// another that shares its page. Read from the kernel's own count (VmLck).
#include "bitcoin/secure.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Locked memory of this process in KiB, as /proc reports it.
long locked_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool can_lock() {
  static char probe[1];
  if (::mlock(probe, 1) != 0) return false;
  ::munlock(probe, 1);
  return locked_kib() >= 0;
}

TEST(SecureBuffers, LockedWhileAliveAndCountedPerPage) {
  if (!can_lock()) GTEST_SKIP() << "this system refuses mlock";
  const long before = locked_kib();
  {
    bitcoin::SecureBytes big(64 * 1024, 0x5a);
    EXPECT_GE(locked_kib() - before, 64);
  }
  EXPECT_EQ(locked_kib(), before);

  // Many small buffers share pages: freeing every other one keeps the pages
  // of the survivors locked.
  std::vector<bitcoin::SecureBytes> small;
  for (int i = 0; i < 64; ++i) small.emplace_back(48, static_cast<std::uint8_t>(i));
  const long all = locked_kib();
  EXPECT_GT(all, before);
  std::vector<bitcoin::SecureBytes> survivors;
  for (std::size_t i = 0; i < small.size(); i += 2) survivors.push_back(std::move(small[i]));
  small.clear();
  EXPECT_GT(locked_kib(), before);
  survivors.clear();
  EXPECT_EQ(locked_kib(), before);
}

TEST(SecureBuffers, SecureStringGrowsAndShrinksWithoutLeakingLocks) {
  if (!can_lock()) GTEST_SKIP() << "this system refuses mlock";
  const long before = locked_kib();
  {
    bitcoin::SecureString s;
    for (int i = 0; i < 5000; ++i) s += static_cast<char>('a' + i % 26);
    EXPECT_GT(locked_kib(), before);
    s.shrink_to_fit();
  }
  EXPECT_EQ(locked_kib(), before);
}

}  // namespace
