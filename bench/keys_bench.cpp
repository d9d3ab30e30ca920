// Opening the account and deriving its addresses: what unlocking and every
// refresh pay before any request is made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "bench/bench_kit.h"
#include "wallet_core/keys.h"

namespace {

// BIP-39 seed (2048 rounds of PBKDF2), master key and the account's steps.
void BM_account_construction(benchmark::State& state) {
  for (auto _ : state) {
    wallet::Account acc(bench::PHRASE);
    benchmark::DoNotOptimize(&acc);
  }
}
BENCHMARK(BM_account_construction)->Unit(benchmark::kMillisecond);

// The first address asked of an Account just built: what the wallet screen
// shows right after unlocking. Only that call is timed, on this thread's CPU
// clock (pausing the library's timers would cost more than the call itself),
// less what reading that clock twice costs here (a system call under a
// hypervisor, over a microsecond), so the "Time" column of this row is CPU
// time.
void BM_address_cold(benchmark::State& state) {
  const double clock_cost = bench::thread_clock_overhead();
  std::uint32_t index = 0;
  for (auto _ : state) {
    const wallet::Account acc(bench::PHRASE);
    const double start = bench::thread_cpu_seconds();
    benchmark::DoNotOptimize(acc.address(0, index++ % 1000));
    state.SetIterationTime(std::max(0.0, bench::thread_cpu_seconds() - start - clock_cost));
  }
  state.counters["clock_cost_us"] = clock_cost * 1e6;
}
// Each iteration opens an Account (about 1 ms): a fixed count bounds the run.
BENCHMARK(BM_address_cold)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// An address from an Account already in use, a new index each time.
void BM_address_warm(benchmark::State& state) {
  const wallet::Account acc(bench::PHRASE);
  benchmark::DoNotOptimize(acc.address(0, 0));
  std::uint32_t index = 0;
  for (auto _ : state) benchmark::DoNotOptimize(acc.address(0, index++ % 100000));
}
BENCHMARK(BM_address_warm)->Unit(benchmark::kMicrosecond);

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
