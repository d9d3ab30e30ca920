// The most memory this test process has held at once, for the tests that
// bound what a hostile answer may cost. Under AddressSanitizer the figure
// counts the sanitizer's shadow and its quarantine of freed blocks, which say
// nothing about the wallet's own use, so those tests do not judge it there.
#pragma once

#include <sys/resource.h>

namespace test_memory {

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

// Peak resident set size so far, MiB.
inline long peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// True when the peak stayed below limit_mib, or cannot be judged here.
inline bool peak_below(long limit_mib) { return kAddressSanitizer || peak_rss_mib() < limit_mib; }

}  // namespace test_memory
