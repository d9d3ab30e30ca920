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

// AddressSanitizer intercepts mlock and munlock and makes them lock nothing,
// so under it the kernel's count stays where it was whatever the buffers do.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Locked memory of this process in KiB, as /proc reports it.
long locked_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Why the count of locked memory cannot show what the buffers lock here;
// empty where it can.
std::string why_uncounted() {
  if (kAddressSanitizer) return "AddressSanitizer turns mlock into a no-op, so nothing is ever locked to count";
  static char probe[1];
  if (::mlock(probe, 1) != 0) return "this system refuses mlock";
  ::munlock(probe, 1);
  if (locked_kib() < 0) return "this system does not report VmLck";
  return "";
}

// The buffers are used the same way everywhere, so that a sanitizer still
// watches the lock table and the wiping; only the page counts depend on mlock.
TEST(SecureBuffers, LockedWhileAliveAndCountedPerPage) {
  const std::string uncounted = why_uncounted();
  const bool counted = uncounted.empty();
  const long before = locked_kib();
  {
    bitcoin::SecureBytes big(64 * 1024, 0x5a);
    if (counted) EXPECT_GE(locked_kib() - before, 64);
  }
  if (counted) EXPECT_EQ(locked_kib(), before);

  // Many small buffers share pages: freeing every other one keeps the pages
  // of the survivors locked, and their bytes intact.
  std::vector<bitcoin::SecureBytes> small;
  for (int i = 0; i < 64; ++i) small.emplace_back(48, static_cast<std::uint8_t>(i));
  if (counted) EXPECT_GT(locked_kib(), before);
  std::vector<bitcoin::SecureBytes> survivors;
  for (std::size_t i = 0; i < small.size(); i += 2) survivors.push_back(std::move(small[i]));
  small.clear();
  if (counted) EXPECT_GT(locked_kib(), before);
  for (std::size_t i = 0; i < survivors.size(); ++i)
    EXPECT_EQ(survivors[i], bitcoin::SecureBytes(48, static_cast<std::uint8_t>(2 * i))) << "survivor " << i;
  survivors.clear();
  if (counted) EXPECT_EQ(locked_kib(), before);
  if (!counted) GTEST_SKIP() << "page counts not checked: " << uncounted;
}

TEST(SecureBuffers, SecureStringGrowsAndShrinksWithoutLeakingLocks) {
  const std::string uncounted = why_uncounted();
  const bool counted = uncounted.empty();
  const long before = locked_kib();
  {
    bitcoin::SecureString s;
    for (int i = 0; i < 5000; ++i) s += static_cast<char>('a' + i % 26);
    if (counted) EXPECT_GT(locked_kib(), before);
    s.resize(100);
    s.shrink_to_fit();
    ASSERT_EQ(s.size(), 100u);
    if (counted) EXPECT_GT(locked_kib(), before);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(s[i], static_cast<char>('a' + i % 26)) << "character " << i;
  }
  if (counted) EXPECT_EQ(locked_kib(), before);
  if (!counted) GTEST_SKIP() << "page counts not checked: " << uncounted;
}

}  // namespace
