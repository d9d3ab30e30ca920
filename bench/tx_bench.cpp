// Building and signing payments of 1 to 500 coins: what the send flow costs
// on the interface thread between "Enviar" and the confirmation dialog.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_kit.h"
#include "bitcoin/bytes.h"
#include "wallet_core/paying/tx_builder.h"

namespace {

const char* const kOutside = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

// n coins of 10 000 sat on distinct receive addresses, with distinct txids.
std::vector<wallet::Utxo> coins(std::size_t n) {
  std::vector<wallet::Utxo> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 32> id{};
    id[0] = static_cast<std::uint8_t>(i);
    id[1] = static_cast<std::uint8_t>(i >> 8);
    out.push_back({wallet::Txid::from_bytes(id), 0, 10'000, i % 4 == 3 ? wallet::CHANGE : wallet::RECEIVE,
                   static_cast<std::uint32_t>(i), true});
  }
  return out;
}

// Spends every coin (send-all), so that n inputs are signed.
void BM_build_tx(benchmark::State& state) {
  const wallet::Account acc(bench::PHRASE);
  const auto utxos = coins(static_cast<std::size_t>(state.range(0)));
  const std::string change = acc.address(1, 0);
  for (auto _ : state) {
    wallet::BuiltTx tx = wallet::build_tx(acc, utxos, kOutside, 0, 1.0, change, true);
    benchmark::DoNotOptimize(tx.hex.data());
  }
  state.counters["inputs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_build_tx)->Arg(1)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
