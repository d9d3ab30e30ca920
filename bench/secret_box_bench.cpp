// Sealing and opening the wallet file's secret box: what setup and every
// unlock cost, to be set beside one bare scrypt call (floors_bench.cpp).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/bench_kit.h"
#include "wallet_core/secrets/secret_box.h"

namespace {

const wallet::Json& secret() {
  static const wallet::Json s = {{"m", bench::PHRASE}, {"p", "frase de paso ñ"}};
  return s;
}

void BM_encrypt_secret(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wallet::encrypt_secret(secret(), "contraseña de prueba"));
}
BENCHMARK(BM_encrypt_secret)->Unit(benchmark::kMillisecond);

// Opening is set against the bare scrypt call in the same loop, one after the
// other, each timed on this thread's CPU clock: a call takes a fifth of a
// second, and load from elsewhere on the machine drifts more than the
// difference being measured between two benchmarks run apart. The row's time
// is decrypt_secret's; "x_scrypt" is the ratio of the two sums.
void BM_decrypt_secret(benchmark::State& state) {
  const wallet::Json box = wallet::encrypt_secret(secret(), "contraseña de prueba");
  const std::vector<std::uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const char pw[] = "contraseña de prueba";
  std::array<std::uint8_t, 32> key;
  double decrypt_s = 0, scrypt_s = 0;
  for (auto _ : state) {
    double t = bench::thread_cpu_seconds();
    if (EVP_PBE_scrypt(pw, sizeof pw - 1, salt.data(), salt.size(), bench::SCRYPT_N, 8, 1, bench::SCRYPT_MAXMEM,
                       key.data(), key.size()) != 1)
      state.SkipWithError("scrypt refused its parameters");
    const double between = bench::thread_cpu_seconds();
    scrypt_s += between - t;
    benchmark::DoNotOptimize(wallet::decrypt_secret(box, pw));
    t = bench::thread_cpu_seconds();
    decrypt_s += t - between;
    state.SetIterationTime(t - between);
  }
  state.counters["scrypt_floor_ms"] = scrypt_s / static_cast<double>(state.iterations()) * 1e3;
  state.counters["x_scrypt"] = scrypt_s > 0 ? decrypt_s / scrypt_s : 0;
}
BENCHMARK(BM_decrypt_secret)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
