// Opening the account and deriving its addresses: what unlocking and every
// refresh pay before any request is made.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "bench/bench_kit.h"
#include "wallet_core/keys/keys.h"

namespace {

// BIP-39 seed (2048 rounds of PBKDF2), master key and the account's steps.
void BM_account_construction(benchmark::State& state) {
  for (auto _ : state) {
    wallet::Account acc(bench::PHRASE);
    benchmark::DoNotOptimize(&acc);
  }
}
BENCHMARK(BM_account_construction)->Unit(benchmark::kMillisecond);

// Addresses are set against libsecp256k1's public-key computation in the same
// loop, call for call, each timed on this thread's CPU clock: run apart, the
// two drift with the load on the machine by more than the margin measured.
// The row's time is the address's; "floor_us" is pubkey_create's in the same
// loop, "x_floor" the ratio.

// The first address asked of an Account just built: what the wallet screen
// shows right after unlocking. One call cannot be timed in a block, so each
// timing has the cost of reading the clock (a system call under a hypervisor,
// over a microsecond) taken off.
void BM_address_cold(benchmark::State& state) {
  const double clock_cost = bench::thread_clock_overhead();
  secp256k1_context* ctx = bench::randomised_context();
  std::array<std::uint8_t, 32> secret = bench::fixed_secret(1);
  secp256k1_pubkey pub;
  double address_s = 0, floor_s = 0;
  std::uint32_t index = 0;
  for (auto _ : state) {
    const wallet::Account acc(bench::PHRASE);
    double t = bench::thread_cpu_seconds();
    benchmark::DoNotOptimize(acc.address(0, index++ % 1000));
    const double between = bench::thread_cpu_seconds();
    ++secret[31];
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()));
    const double end = bench::thread_cpu_seconds();
    const double this_address = std::max(0.0, between - t - clock_cost);
    address_s += this_address;
    floor_s += std::max(0.0, end - between - clock_cost);
    state.SetIterationTime(this_address);
  }
  secp256k1_context_destroy(ctx);
  state.counters["floor_us"] = floor_s / static_cast<double>(state.iterations()) * 1e6;
  state.counters["x_floor"] = floor_s > 0 ? address_s / floor_s : 0;
}
// Each iteration opens an Account (about 1 ms): a fixed count bounds the run.
BENCHMARK(BM_address_cold)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// An address from an Account already in use, a new index each time, in
// blocks of 50 beside blocks of 50 public-key computations.
void BM_address_warm(benchmark::State& state) {
  constexpr int kBlock = 50;
  const wallet::Account acc(bench::PHRASE);
  benchmark::DoNotOptimize(acc.address(0, 0));
  secp256k1_context* ctx = bench::randomised_context();
  std::array<std::uint8_t, 32> secret = bench::fixed_secret(1);
  secp256k1_pubkey pub;
  double address_s = 0, floor_s = 0;
  std::uint32_t index = 0;
  for (auto _ : state) {
    const double t0 = bench::thread_cpu_seconds();
    for (int k = 0; k < kBlock; ++k) benchmark::DoNotOptimize(acc.address(0, index++ % 100000));
    const double t1 = bench::thread_cpu_seconds();
    for (int k = 0; k < kBlock; ++k) {
      ++secret[31];
      benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()));
    }
    const double t2 = bench::thread_cpu_seconds();
    address_s += t1 - t0;
    floor_s += t2 - t1;
    state.SetIterationTime((t1 - t0) / kBlock);
  }
  secp256k1_context_destroy(ctx);
  state.counters["floor_us"] = floor_s / static_cast<double>(state.iterations() * kBlock) * 1e6;
  state.counters["x_floor"] = floor_s > 0 ? address_s / floor_s : 0;
}
// The time reported is per address while each iteration makes 100 calls: a
// fixed count keeps the run to about a second.
BENCHMARK(BM_address_warm)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// The derivation part of a synchronisation: n addresses, half on each chain,
// as a scan of that size derives them.
void BM_sync_derivation(benchmark::State& state) {
  const wallet::Account acc(bench::PHRASE);
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (int chain : {0, 1})
      for (std::uint32_t i = 0; i < n / 2; ++i) benchmark::DoNotOptimize(acc.address(chain, i));
  }
  state.counters["addresses"] = n;
  // Seconds per address, shown with an SI prefix ("30u" = 30 microseconds).
  state.counters["per_address"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_sync_derivation)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
