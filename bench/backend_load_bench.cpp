// The wallet backend under load: the simulated chain and the backend as child
// processes on loopback, and 64 simulated wallets (threads, one kept-alive
// connection each) posting their own 20-address batch (3 addresses used)
// over and over for a few seconds, beside one wallet alone. Reports batches
// per second, the 50th and 99th percentile latency, time-outs, and the
// upstream calls each batch cost once every wallet has asked once. That
// backend runs without upstream limits, to measure what it can carry.
//
// The saturation: the same 64 connections, now through a trusted proxy that
// names one of 4 096 clients in each request's X-Forwarded-For, each client
// with an allowance of its own (no pace, as above: the batches are to come
// from the cache, and expired answers must not wait for turns).
//
// Then the flood, against a backend with its default limits: 8 clients (each
// from its own loopback address) send 160 batches of 100 never-seen
// addresses each while one honest wallet, from another address, posts its own
// batch every tenth of a second. Reports the upstream calls the flood caused,
// their rate beside the configured one, and the honest wallet's latency.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/bench_kit.h"
#include "bench/load_kit.h"
#include "e2e/service_admin.h"
#include "services/fresh_addresses.h"
#include "wallet_core/keys/keys.h"

namespace {

using Clock = bench::LoadClock;
using bench::ClientRun;
using bench::percentile;

constexpr int kWallets = 64;
constexpr int kBatch = 20;
constexpr auto kRun = std::chrono::seconds(4);
constexpr auto kTimeout = std::chrono::seconds(2);  // a batch slower than this counts as a time-out

// The saturation's clients behind the proxy.
constexpr int kProxiedClients = 4096;

// The upstream rate the flood's backend is configured with (its default).
constexpr double kFloodRate = 50;
constexpr int kFloodClients = 8;
constexpr int kFloodBatches = 160;  // per client
constexpr int kFloodBatch = 100;

// Both services with their log in the benchmark's build folder, and each
// wallet's batch body, funded once. backend_args: the backend's limits.
struct LoadRig {
  std::unique_ptr<ServiceProcess> chain, backend;
  std::vector<std::string> bodies;

  explicit LoadRig(const std::vector<std::string>& backend_args) {
    chain = bench::quiet_service(CHAIN_SIM_EXE, {"--port", "0"});
    std::vector<std::string> args{"--port", "0", "--upstream", chain->url() + "/api", "--test-hooks"};
    args.insert(args.end(), backend_args.begin(), backend_args.end());
    backend = bench::quiet_service(WALLET_BACKEND_EXE, args);

    const wallet::Account acc(bench::PHRASE, "backend load");
    for (int w = 0; w < kWallets; ++w) {
      nlohmann::json list = nlohmann::json::array();
      for (int i = 0; i < kBatch; ++i) {
        const std::string a = acc.address(0, static_cast<std::uint32_t>(w * kBatch + i));
        if (i == 0 || i == 7 || i == 13) service_admin::pay(*chain, a, 10'000 + i, i != 13);
        list.push_back(a);
      }
      bodies.push_back(nlohmann::json{{"addresses", list}}.dump());
    }
  }
};

LoadRig& rig() {
  static LoadRig r({"--upstream-rate", "0", "--client-lookups", "10000000", "--client-lookups-per-s", "1000000"});
  return r;
}

// Behind a proxy on this host.
LoadRig& proxied_rig() {
  static LoadRig r({"--upstream-rate", "0", "--client-lookups", "10000000", "--client-lookups-per-s", "1000000",
                    "--trusted-proxy", "127.0.0.1"});
  return r;
}

LoadRig& flood_rig() {
  static LoadRig r({"--upstream-rate", std::to_string(static_cast<int>(kFloodRate))});
  return r;
}

// One wallet: its own connection, its own batch, as fast as answers come
// (at least once). With clients, each request names the next of them in
// X-Forwarded-For, as a proxy in front would.
void drive(LoadRig& r, int wallet, Clock::time_point until, ClientRun& out, int clients = 0) {
  httplib::Client cli("127.0.0.1", r.backend->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(kTimeout);
  cli.set_connection_timeout(kTimeout);
  const std::string& body = r.bodies[static_cast<std::size_t>(wallet)];
  int n = wallet;
  do {
    httplib::Headers headers;
    if (clients > 0) {
      const int c = n++ % clients;
      headers.emplace("X-Forwarded-For", "10.0." + std::to_string(c / 256) + "." + std::to_string(c % 256));
    }
    const auto t0 = Clock::now();
    auto res = cli.Post("/wallet/api/?action=addresses", headers, body, "application/json");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!res) {
      ++(res.error() == httplib::Error::Read ? out.timeouts : out.errors);
      continue;
    }
    if (res->status != 200) {
      ++out.errors;
      continue;
    }
    out.latencies_ms.push_back(ms);
  } while (Clock::now() < until);
}

// wallets connections as fast as they can for kRun, each through clients
// (0: none named); the figures into state.
void load(benchmark::State& state, LoadRig& r, int wallets, int clients) {
  // Every wallet asks once first (each as its own client): what follows are
  // repeated batches.
  {
    ClientRun warm;
    for (int w = 0; w < wallets; ++w) drive(r, w, Clock::now() + std::chrono::milliseconds(1), warm, clients);
  }
  for (auto _ : state) {
    const std::uint64_t upstream_before = service_admin::requests(*r.chain);
    std::vector<ClientRun> runs(static_cast<std::size_t>(wallets));
    const auto until = Clock::now() + kRun;
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < wallets; ++w)
      threads.emplace_back(drive, std::ref(r), w, until, std::ref(runs[static_cast<std::size_t>(w)]), clients);
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const std::uint64_t upstream = service_admin::requests(*r.chain) - upstream_before;

    std::vector<double> all;
    int timeouts = 0, errors = 0;
    for (auto& run : runs) {
      all.insert(all.end(), run.latencies_ms.begin(), run.latencies_ms.end());
      timeouts += run.timeouts;
      errors += run.errors;
    }
    const double batches = static_cast<double>(all.size());
    state.counters["batches_per_s"] = batches / seconds;
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p90_ms"] = percentile(all, 0.90);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["timeouts"] = timeouts;
    state.counters["errors"] = errors;
    state.counters["upstream_per_batch"] = batches > 0 ? static_cast<double>(upstream) / batches : 0;
  }
}

void BM_backend_load(benchmark::State& state) { load(state, rig(), static_cast<int>(state.range(0)), 0); }
BENCHMARK(BM_backend_load)->Arg(1)->Arg(kWallets)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_backend_saturation(benchmark::State& state) { load(state, proxied_rig(), kWallets, kProxiedClients); }
BENCHMARK(BM_backend_saturation)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One flood client: its batches of never-seen addresses one after another on
// a kept-alive connection from its own address, whatever the answers.
void flood(int client, int port, std::array<std::atomic<int>, 600>& statuses) {
  const std::string source = "127.0.0." + std::to_string(10 + client);
  std::unique_ptr<RawConnection> conn;
  for (int b = 0; b < kFloodBatches; ++b) {
    const std::string body = fresh_batch(1000 + static_cast<std::uint32_t>(client),
                                         static_cast<std::uint32_t>(b * kFloodBatch), kFloodBatch);
    std::optional<RawResponse> r;
    for (int attempt = 0; attempt < 2 && !r; ++attempt) {
      if (!conn) conn = std::make_unique<RawConnection>(port, source.c_str());
      if (conn->send_all(raw_post("/wallet/api/?action=addresses", body))) r = conn->read_response(kTimeout * 15);
      if (!r || r->headers["connection"] == "close") conn.reset();
    }
    ++statuses[r ? static_cast<std::size_t>(r->status) : 0];
  }
}

void BM_backend_flood(benchmark::State& state) {
  LoadRig& r = flood_rig();
  const int port = r.backend->port();
  const std::string& honest_body = r.bodies[0];
  for (auto _ : state) {
    // The honest wallet has asked once before: its answers may be cached,
    // as a wallet that refreshes would find them.
    {
      ClientRun warm;
      std::atomic<bool> once{true};
      std::thread t([&] { bench::honest_wallet(port, honest_body, "127.0.0.2", once, warm); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      once = false;
      t.join();
    }
    const std::uint64_t upstream_before = service_admin::requests(*r.chain);
    std::array<std::atomic<int>, 600> statuses{};
    std::atomic<bool> flooding{true};
    ClientRun honest_run;
    const auto began = Clock::now();
    std::thread honest_thread([&] { bench::honest_wallet(port, honest_body, "127.0.0.2", flooding, honest_run); });
    std::vector<std::thread> floods;
    for (int c = 0; c < kFloodClients; ++c) floods.emplace_back(flood, c, port, std::ref(statuses));
    for (auto& t : floods) t.join();
    flooding = false;
    honest_thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const std::uint64_t upstream = service_admin::requests(*r.chain) - upstream_before;

    state.counters["flood_s"] = seconds;
    state.counters["flood_batches"] = kFloodClients * kFloodBatches;
    state.counters["flood_200"] = statuses[200].load();
    state.counters["flood_429"] = statuses[429].load();
    state.counters["flood_503"] = statuses[503].load();
    state.counters["upstream_calls"] = static_cast<double>(upstream);
    state.counters["upstream_per_s"] = static_cast<double>(upstream) / seconds;
    state.counters["upstream_rate_cap"] = kFloodRate;
    state.counters["honest_batches"] = static_cast<double>(honest_run.latencies_ms.size());
    state.counters["honest_p50_ms"] = percentile(honest_run.latencies_ms, 0.50);
    state.counters["honest_p99_ms"] = percentile(honest_run.latencies_ms, 0.99);
    state.counters["honest_max_ms"] = percentile(honest_run.latencies_ms, 1.0);
    state.counters["honest_errors"] = honest_run.errors + honest_run.timeouts;
  }
}
BENCHMARK(BM_backend_flood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
