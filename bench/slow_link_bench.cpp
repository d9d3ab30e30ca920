// The refresh from far away: the simulated chain and the wallet backend
// behind delay lines and TLS terminators (slow_link.h), 100 ms round trip
// from the wallet to each, and 0 or 20 ms from the backend to its upstream
// (the chain). A wallet with 200 used receive and 30 used change addresses
// is refreshed as the window refreshes it (refresh.h): fresh, with a known
// "next", and with the backend down (the explorer fallback). Each figure is
// printed beside its floor, the round trips it cannot do without times the
// delay (see floor_s below).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_kit.h"
#include "bench/slow_link.h"
#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "wallet_core/remote/refresh.h"
#include "wallet_core/remote/sync.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRtt = 100ms;
constexpr std::uint32_t kReceive = 200, kChange = 30;
// A request on its own connection: TCP handshake, TLS 1.3 handshake, request.
constexpr int kRoundTripsPerRequest = 3;

// Everything between the wallet and the services, started once.
struct SlowRig {
  std::unique_ptr<ServiceProcess> chain;
  std::unique_ptr<bench::DelayLine> upstream_line;  // backend to chain, 20 ms
  std::unique_ptr<ServiceProcess> backend_near, backend_far, backend_cached;
  std::unique_ptr<bench::TlsTerminator> tls_near, tls_far, tls_cached, tls_chain;
  std::unique_ptr<bench::DelayLine> line_near, line_far, line_cached, line_chain, line_dead;
  int dead_port = 0;
  wallet::Account acc{bench::PHRASE, "slow link"};
  std::map<wallet::Chain, std::uint32_t> next{{wallet::RECEIVE, kReceive}, {wallet::CHANGE, kChange}};

  SlowRig() {
    const int saved = dup(STDERR_FILENO);
    const int log = open(SERVICE_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) dup2(log, STDERR_FILENO);  // the children inherit it
    try {
      chain = std::make_unique<ServiceProcess>(CHAIN_SIM_EXE, std::vector<std::string>{"--port", "0"});
      upstream_line = std::make_unique<bench::DelayLine>(chain->port(), 20ms);
      // Address answers are not reused: a refresh minutes after the last
      // finds none, so every batch here goes to the upstream. The upstream is
      // the operator's own: no pace, and allowances no wallet reaches.
      const auto backend = [](int upstream_port, const char* ttl_ms) {
        return std::make_unique<ServiceProcess>(
            WALLET_BACKEND_EXE,
            std::vector<std::string>{"--port", "0", "--upstream",
                                     "http://127.0.0.1:" + std::to_string(upstream_port) + "/api", "--address-ttl-ms",
                                     ttl_ms, "--upstream-rate", "0", "--client-lookups", "10000000",
                                     "--client-lookups-per-s", "1000000"});
      };
      backend_near = backend(chain->port(), "0");
      backend_far = backend(upstream_line->port(), "0");
      // Keeps its answers for the longest time it allows: refreshes one
      // after another find them ready, so only the wallet's work and the
      // link's round trips are left.
      backend_cached = backend(chain->port(), "3000");
    } catch (...) {
      dup2(saved, STDERR_FILENO);
      close(saved);
      throw;
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (log >= 0) close(log);

    tls_near = std::make_unique<bench::TlsTerminator>(backend_near->port());
    tls_far = std::make_unique<bench::TlsTerminator>(backend_far->port());
    tls_cached = std::make_unique<bench::TlsTerminator>(backend_cached->port());
    tls_chain = std::make_unique<bench::TlsTerminator>(chain->port());
    line_near = std::make_unique<bench::DelayLine>(tls_near->port(), kRtt);
    line_far = std::make_unique<bench::DelayLine>(tls_far->port(), kRtt);
    line_cached = std::make_unique<bench::DelayLine>(tls_cached->port(), kRtt);
    line_chain = std::make_unique<bench::DelayLine>(tls_chain->port(), kRtt);
    {
      // A port where nothing listens: the backend that is down.
      bench::DelayLine probe(1, kRtt);
      dead_port = probe.port();
    }
    line_dead = std::make_unique<bench::DelayLine>(dead_port, kRtt);

    for (std::uint32_t i = 0; i < kReceive; ++i) service_admin::pay(*chain, acc.address(0, i), 10'000 + i, false);
    for (std::uint32_t i = 0; i < kChange; ++i) service_admin::pay(*chain, acc.address(1, i), 20'000 + i, false);
    service_admin::mine(*chain);
  }

  // far: the backend whose upstream is 20 ms away; down: no backend at all;
  // cached: the backend that keeps its answers.
  wallet::Endpoints endpoints(bool far, bool down = false, bool cached = false) const {
    wallet::Endpoints ep;
    const int api_port =
        down ? line_dead->port() : cached ? line_cached->port() : (far ? line_far : line_near)->port();
    ep.api = "https://127.0.0.1:" + std::to_string(api_port) + "/wallet/api/";
    ep.esplora = "https://127.0.0.1:" + std::to_string(line_chain->port()) + "/api";
    // One self-signed certificate per terminator: trust them all.
    ep.ca_file = bundle();
    return ep;
  }

  std::string bundle() const {
    static const std::string path = [this] {
      const std::string p = tls_chain->ca_file() + ".all";
      std::string all;
      for (const auto* t : {tls_near.get(), tls_far.get(), tls_cached.get(), tls_chain.get()}) {
        std::FILE* f = std::fopen(t->ca_file().c_str(), "r");
        char buf[4096];
        for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
        if (f) std::fclose(f);
      }
      std::FILE* out = std::fopen(p.c_str(), "w");
      std::fwrite(all.data(), 1, all.size(), out);
      std::fclose(out);
      return p;
    }();
    return path;
  }
};

SlowRig& rig() {
  static SlowRig r;
  return r;
}

// Batches the one-at-a-time scan asks on a chain whose "next" is n.
std::uint32_t batches_needed(std::uint32_t n) { return n == 0 ? 1 : (n - 1) / wallet::GAP + 2; }

// The fewest round trips of a fresh refresh: one flight of requests on new
// connections for the guess, then one round trip per step of ASK_AHEAD + 1
// batches on connections prepared meanwhile; the backend adds two upstream
// round trips (summaries, then coins and history) per step.
double fresh_floor_s(std::chrono::milliseconds upstream) {
  const std::uint32_t first = wallet::FRESH_GUESS / wallet::GAP + 1;
  const std::uint32_t step = wallet::ASK_AHEAD + 1;
  const std::uint32_t needed = batches_needed(kReceive);
  const std::uint32_t steps = needed > first ? (needed - first + step - 1) / step : 0;
  const double rtt = std::chrono::duration<double>(kRtt).count();
  const double up = std::chrono::duration<double>(upstream).count();
  return (kRoundTripsPerRequest + steps) * rtt + (1 + steps) * 2 * up;
}

// A known "next": one flight, and two upstream round trips behind it.
double known_floor_s(std::chrono::milliseconds upstream) {
  return kRoundTripsPerRequest * std::chrono::duration<double>(kRtt).count() +
         2 * std::chrono::duration<double>(upstream).count();
}

bool expected(const wallet::WalletState& st) { return st.next == rig().next && st.utxos.size() == kReceive + kChange; }

void refresh_loop(benchmark::State& state, const wallet::Endpoints& ep, const wallet::ScanHint& hint, double floor_s) {
  const auto services = wallet::http_services(ep);
  const auto pub = rig().acc.public_view();
  const std::uint64_t chain_before = service_admin::requests(*rig().chain);
  for (auto _ : state) {
    wallet::RefreshScope scope;
    const wallet::RefreshAnswers a = wallet::refresh_answers(*pub, *services, hint, scope);
    if (!expected(a.state)) {
      state.SkipWithError("the refresh found another wallet state than the one funded");
      return;
    }
  }
  state.counters["floor_s"] = floor_s;
  state.counters["chain_requests"] = static_cast<double>(service_admin::requests(*rig().chain) - chain_before) /
                                     static_cast<double>(state.iterations());
}

void BM_slow_link_fresh_sync(benchmark::State& state) {
  const auto upstream = std::chrono::milliseconds(state.range(0));
  refresh_loop(state, rig().endpoints(upstream.count() > 0), std::nullopt, fresh_floor_s(upstream));
}
BENCHMARK(BM_slow_link_fresh_sync)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_slow_link_known_next(benchmark::State& state) {
  const auto upstream = std::chrono::milliseconds(state.range(0));
  refresh_loop(state, rig().endpoints(upstream.count() > 0), rig().next, known_floor_s(upstream));
}
BENCHMARK(BM_slow_link_known_next)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The same refreshes, fresh and with a known "next", with the backend's
// answers ready (it keeps them): what is left is the wallet's share and the
// link's, without the backend's own work for 230 used addresses, which the
// figures above include.
void BM_slow_link_cached(benchmark::State& state) {
  const bool known = state.range(0) != 0;
  const auto none = std::chrono::milliseconds(0);
  refresh_loop(state, rig().endpoints(false, false, true), known ? wallet::ScanHint(rig().next) : std::nullopt,
               known ? known_floor_s(none) : fresh_floor_s(none));
}
BENCHMARK(BM_slow_link_cached)->ArgName("known")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The backend down: every address from the explorer, within the refresh's
// bound on requests in flight. Its floor: the requests made, each three round
// trips, that many at once.
void BM_slow_link_explorer_fallback(benchmark::State& state) {
  refresh_loop(state, rig().endpoints(false, true), std::nullopt, 0);
  if (state.counters.count("chain_requests"))
    state.counters["floor_s"] = state.counters["chain_requests"] * kRoundTripsPerRequest *
                                std::chrono::duration<double>(kRtt).count() / wallet::IN_FLIGHT;
}
BENCHMARK(BM_slow_link_explorer_fallback)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// How a refresh asked before: one batch after another, then the fees, each
// request waiting for the one before.
void BM_slow_link_one_at_a_time(benchmark::State& state) {
  const wallet::Endpoints ep = rig().endpoints(true);
  for (auto _ : state) {
    const wallet::WalletState st =
        wallet::sync(rig().acc, [&](const std::vector<std::string>& batch) { return wallet::fetch_addrs(batch, ep); });
    wallet::fees(ep);
    if (!expected(st)) {
      state.SkipWithError("the refresh found another wallet state than the one funded");
      return;
    }
  }
}
BENCHMARK(BM_slow_link_one_at_a_time)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The explorer fallback asked one request at a time, as before: some two
// and a half minutes, so only when TORVALE_BENCH_SLOW_BASELINE is set.
void BM_slow_link_explorer_one_at_a_time(benchmark::State& state) {
  const wallet::Endpoints ep = rig().endpoints(false, true);
  for (auto _ : state) {
    const wallet::WalletState st =
        wallet::sync(rig().acc, [&](const std::vector<std::string>& batch) { return wallet::fetch_addrs(batch, ep); });
    wallet::fees(ep);
    if (!expected(st)) state.SkipWithError("the refresh found another wallet state than the one funded");
  }
}
const bool explorer_baseline_registered = [] {
  if (std::getenv("TORVALE_BENCH_SLOW_BASELINE"))
    benchmark::RegisterBenchmark("BM_slow_link_explorer_one_at_a_time", BM_slow_link_explorer_one_at_a_time)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  return true;
}();

}  // namespace
