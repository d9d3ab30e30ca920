// Synchronisation of wallets with 0, 100 and 1 000 used addresses against the
// real local services (chain_sim and wallet_backend as child processes on
// loopback). Reports wall time, the client's own CPU time (this process only:
// the services run in their own processes), and the requests each sync made.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_kit.h"
#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "wallet_core/remote/sync.h"

namespace {

// Both services, started on first use and stopped when the program ends.
// Their standard error (a line per request) goes to services.log in the
// benchmark's build folder instead of through the result table.
struct LocalServices {
  std::unique_ptr<ServiceProcess> chain, backend;

  LocalServices() {
    const int saved = dup(STDERR_FILENO);
    const int log = open(SERVICE_LOG, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) dup2(log, STDERR_FILENO);  // the children inherit it
    auto restore = [&] {
      dup2(saved, STDERR_FILENO);
      close(saved);
      if (log >= 0) close(log);
    };
    try {
      chain = std::make_unique<ServiceProcess>(CHAIN_SIM_EXE, std::vector<std::string>{"--port", "0"});
      backend = std::make_unique<ServiceProcess>(
          WALLET_BACKEND_EXE,
          // What sync costs, not what the backend's upstream limits allow
          // one client (see BM_backend_flood for those).
          std::vector<std::string>{"--port", "0", "--upstream", chain->url() + "/api", "--test-hooks",
                                   "--upstream-rate", "0", "--client-lookups", "10000000", "--client-lookups-per-s",
                                   "1000000"});
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }

  wallet::Endpoints endpoints() const {
    wallet::Endpoints ep;
    ep.api = backend->url() + "/wallet/api/";
    ep.esplora = chain->url() + "/api";
    return ep;
  }
};

LocalServices& services() {
  static LocalServices s;
  return s;
}

// A wallet of its own per size (the passphrase tells them apart), with `used`
// addresses funded: three quarters on the receive chain, the rest on change,
// from index 0 up, then mined into one block.
const wallet::Account& funded_account(int used) {
  static std::map<int, std::unique_ptr<wallet::Account>> accounts;
  auto& acc = accounts[used];
  if (acc) return *acc;
  acc = std::make_unique<wallet::Account>(bench::PHRASE, "bench " + std::to_string(used));
  const int change = used / 4;
  for (int i = 0; i < used - change; ++i) service_admin::pay(*services().chain, acc->address(0, i), 10'000 + i, false);
  for (int i = 0; i < change; ++i) service_admin::pay(*services().chain, acc->address(1, i), 20'000 + i, false);
  service_admin::mine(*services().chain);
  return *acc;
}

void BM_sync(benchmark::State& state) {
  const int used = static_cast<int>(state.range(0));
  const wallet::Account& acc = funded_account(used);
  const wallet::Endpoints ep = services().endpoints();
  const std::map<wallet::Chain, std::uint32_t> expected_next{
      {wallet::RECEIVE, static_cast<std::uint32_t>(used - used / 4)},
      {wallet::CHANGE, static_cast<std::uint32_t>(used / 4)}};

  const std::uint64_t backend_before = service_admin::requests(*services().backend);
  const std::uint64_t chain_before = service_admin::requests(*services().chain);
  std::size_t addresses = 0;
  for (auto _ : state) {
    const wallet::WalletState st = wallet::sync(acc, ep);
    if (st.next != expected_next || st.utxos.size() != static_cast<std::size_t>(used)) {
      state.SkipWithError("sync found another wallet state than the one funded");
      return;
    }
    addresses = st.addrs.size();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["addresses"] = static_cast<double>(addresses);
  state.counters["requests"] =
      static_cast<double>(service_admin::requests(*services().backend) - backend_before) / iterations;
  state.counters["upstream_requests"] =
      static_cast<double>(service_admin::requests(*services().chain) - chain_before) / iterations;
}
// Real time for the wall clock; CPU time of the whole process (every thread of
// the client, libcurl's included), which excludes the services.
BENCHMARK(BM_sync)->Arg(0)->Arg(100)->Arg(1000)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
