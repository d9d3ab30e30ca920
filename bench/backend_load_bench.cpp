// The wallet backend under load: the simulated chain and the backend as child
// processes on loopback, and 64 simulated wallets (threads, one kept-alive
// connection each) posting their own 20-address batch (3 addresses used)
// over and over for a few seconds, beside one wallet alone. Reports batches
// per second, the 50th and 99th percentile latency, time-outs, and the
// upstream calls each batch cost once every wallet has asked once. That
// backend runs without upstream limits, to measure what it can carry.
//
// Then the flood, against a backend with its default limits: 8 clients (each
// from its own loopback address) send 160 batches of 100 never-seen
// addresses each while one honest wallet, from another address, posts its own
// batch every tenth of a second. Reports the upstream calls the flood caused,
// their rate beside the configured one, and the honest wallet's latency.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "services/fresh_addresses.h"
#include "services/raw_http.h"
#include "wallet_core/keys/keys.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWallets = 64;
constexpr int kBatch = 20;
constexpr auto kRun = std::chrono::seconds(4);
constexpr auto kTimeout = std::chrono::seconds(2);  // a batch slower than this counts as a time-out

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
    const int saved = dup(STDERR_FILENO);
    const int log = open(SERVICE_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) dup2(log, STDERR_FILENO);
    try {
      chain = std::make_unique<ServiceProcess>(CHAIN_SIM_EXE, std::vector<std::string>{"--port", "0"});
      std::vector<std::string> args{"--port", "0", "--upstream", chain->url() + "/api", "--test-hooks"};
      args.insert(args.end(), backend_args.begin(), backend_args.end());
      backend = std::make_unique<ServiceProcess>(WALLET_BACKEND_EXE, args);
    } catch (...) {
      dup2(saved, STDERR_FILENO);
      close(saved);
      throw;
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (log >= 0) close(log);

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

LoadRig& flood_rig() {
  static LoadRig r({"--upstream-rate", std::to_string(static_cast<int>(kFloodRate))});
  return r;
}

struct WalletRun {
  std::vector<double> latencies_ms;
  int timeouts = 0, errors = 0;
};

// One wallet: its own connection, its own batch, as fast as answers come
// (at least once).
void drive(int wallet, Clock::time_point until, WalletRun& out) {
  httplib::Client cli("127.0.0.1", rig().backend->port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(kTimeout);
  cli.set_connection_timeout(kTimeout);
  const std::string& body = rig().bodies[static_cast<std::size_t>(wallet)];
  do {
    const auto t0 = Clock::now();
    auto res = cli.Post("/wallet/api/?action=addresses", body, "application/json");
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

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_backend_load(benchmark::State& state) {
  const int wallets = static_cast<int>(state.range(0));
  LoadRig& r = rig();
  // Every wallet asks once first: what follows are repeated batches.
  {
    WalletRun warm;
    for (int w = 0; w < wallets; ++w) drive(w, Clock::now() + std::chrono::milliseconds(1), warm);
  }
  for (auto _ : state) {
    const std::uint64_t upstream_before = service_admin::requests(*r.chain);
    std::vector<WalletRun> runs(static_cast<std::size_t>(wallets));
    const auto until = Clock::now() + kRun;
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < wallets; ++w)
      threads.emplace_back(drive, w, until, std::ref(runs[static_cast<std::size_t>(w)]));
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
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["timeouts"] = timeouts;
    state.counters["errors"] = errors;
    state.counters["upstream_per_batch"] = batches > 0 ? static_cast<double>(upstream) / batches : 0;
  }
}
BENCHMARK(BM_backend_load)->Arg(1)->Arg(kWallets)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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

// The honest wallet during the flood: its own batch (wallet 0's), from its
// own address, a tenth of a second after each answer (so that its refreshes
// that find the cache expired weigh in the percentiles), until the flood ends.
void honest(int port, const std::string& body, const std::atomic<bool>& flooding, WalletRun& out) {
  std::unique_ptr<RawConnection> conn;
  while (flooding) {
    if (!conn) conn = std::make_unique<RawConnection>(port, "127.0.0.2");
    const auto t0 = Clock::now();
    std::optional<RawResponse> r;
    if (conn->send_all(raw_post("/wallet/api/?action=addresses", body))) r = conn->read_response(kTimeout * 15);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!r || r->headers["connection"] == "close") conn.reset();
    if (!r) {
      ++out.timeouts;
    } else if (r->status != 200) {
      ++out.errors;
    } else {
      out.latencies_ms.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
      WalletRun warm;
      std::atomic<bool> once{true};
      std::thread t([&] { honest(port, honest_body, once, warm); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      once = false;
      t.join();
    }
    const std::uint64_t upstream_before = service_admin::requests(*r.chain);
    std::array<std::atomic<int>, 600> statuses{};
    std::atomic<bool> flooding{true};
    WalletRun honest_run;
    const auto began = Clock::now();
    std::thread honest_thread([&] { honest(port, honest_body, flooding, honest_run); });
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
