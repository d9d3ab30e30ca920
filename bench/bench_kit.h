// Small things every benchmark file shares: the test phrase, fixed keys, a
// randomised libsecp256k1 context like the library's own, and the wallet
// file's scrypt parameters. Benchmark thread only.
#pragma once

#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace bench {

// BIP-84's reference phrase: every benchmark derives the same, known keys.
inline constexpr const char* PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The wallet file's cost and the memory ceiling the wallet gives OpenSSL.
inline constexpr std::uint64_t SCRYPT_N = 32768;
inline constexpr std::uint64_t SCRYPT_MAXMEM = 64ull * 1024 * 1024;

// A valid secret key that differs by seed.
inline std::array<std::uint8_t, 32> fixed_secret(std::uint8_t seed) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  return k;
}

// A context set up as the wallet's own is (randomised for blinding), so that
// the floor pays the same per-call costs as the wallet. Caller destroys it.
inline secp256k1_context* randomised_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  const std::array<std::uint8_t, 32> seed = fixed_secret(99);
  if (ctx == nullptr || !secp256k1_context_randomize(ctx, seed.data()))
    throw std::runtime_error("cannot set up a secp256k1 context");
  return ctx;
}

// CPU time consumed so far by the calling thread, in seconds.
inline double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of what two back-to-back readings of the thread's CPU clock
// measure: the cost a hand-timed interval carries on top of its content.
inline double thread_clock_overhead() {
  std::array<double, 301> samples;
  for (double& s : samples) {
    const double a = thread_cpu_seconds();
    s = thread_cpu_seconds() - a;
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

}  // namespace bench
