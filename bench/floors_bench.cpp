// The floors every ratio is measured against: one public-key computation and
// one ECDSA signature in libsecp256k1, one scrypt call in OpenSSL with the
// wallet file's parameters.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <secp256k1.h>

#include <array>
#include <cstdint>

#include "bench/bench_kit.h"

namespace {

void BM_floor_pubkey_create(benchmark::State& state) {
  secp256k1_context* ctx = bench::randomised_context();
  std::array<std::uint8_t, 32> secret = bench::fixed_secret(1);
  secp256k1_pubkey pub;
  for (auto _ : state) {
    // A different key each time, as derivation gives, without extra work.
    ++secret[31];
    benchmark::DoNotOptimize(secp256k1_ec_pubkey_create(ctx, &pub, secret.data()));
    benchmark::ClobberMemory();
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_floor_pubkey_create);

void BM_floor_ecdsa_sign(benchmark::State& state) {
  secp256k1_context* ctx = bench::randomised_context();
  const std::array<std::uint8_t, 32> secret = bench::fixed_secret(2);
  std::array<std::uint8_t, 32> msg = bench::fixed_secret(3);
  secp256k1_ecdsa_signature sig;
  for (auto _ : state) {
    ++msg[31];
    benchmark::DoNotOptimize(secp256k1_ecdsa_sign(ctx, &sig, msg.data(), secret.data(), nullptr, nullptr));
    benchmark::ClobberMemory();
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_floor_ecdsa_sign);

void BM_floor_scrypt(benchmark::State& state) {
  const char pw[] = "contraseña de prueba";
  const std::array<std::uint8_t, 16> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<std::uint8_t, 32> key;
  for (auto _ : state) {
    if (EVP_PBE_scrypt(pw, sizeof pw - 1, salt.data(), salt.size(), bench::SCRYPT_N, 8, 1, bench::SCRYPT_MAXMEM,
                       key.data(), key.size()) != 1)
      state.SkipWithError("scrypt refused its parameters");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_floor_scrypt)->Unit(benchmark::kMillisecond);

}  // namespace
