// The wallet backend in front of an upstream whose busy addresses hold long
// histories: an Esplora stand-in on loopback (tests/services/esplora_standin.h)
// answering each call 20 ms late, its busy addresses 400 pages long (9 990
// confirmed transactions of about 1 kB). The backend runs with its default
// limits, as an operator would start it.
//
// - Memory: one request for one busy address, in a backend of its own; its
//   peak resident memory (VmHWM), with items of 1 kB (a 10 MB history), 6 kB
//   (60 MB, about the most one request may hold, answered) and 8 kB (80 MB,
//   past it).
// - Busy clients: 64 clients, each from a network of its own, ask for a busy
//   address of their own over and over (a tenth of a second after each
//   refusal), while an honest wallet refreshes its 20-address batch (3 used)
//   every tenth of a second.
// - Flood: 8 peers send 160 batches each of 100 never-seen addresses, while
//   the honest wallet refreshes.
// - Upstream limit: the stand-in answers 429 (Retry-After: 300) past 30 calls
//   a second, while the backend is set to 50; four busy clients and two
//   flooding peers keep it busy for 100 s, and two honest wallets refresh.
//   Reports the longest either went without an answer.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/load_kit.h"
#include "services/esplora_standin.h"
#include "services/fresh_addresses.h"

namespace {

using namespace std::chrono_literals;
using Clock = bench::LoadClock;
using bench::ClientRun;
using bench::percentile;

constexpr std::uint32_t kBusy = 0xb05b, kWallet = 0x3a11;
constexpr std::uint32_t kBusyHistory = 9990;  // 400 pages: the first answer and 399 more
constexpr auto kUpstreamDelay = 20ms;

EsploraStandIn::Options upstream_options(std::size_t item_bytes = 1000, int limit_per_s = 0) {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t i) {
    if (tag == kBusy) return kBusyHistory;
    return tag == kWallet && (i % 100 == 0 || i % 100 == 7 || i % 100 == 13) ? 1u : 0u;
  };
  o.item_bytes = item_bytes;
  o.delay = kUpstreamDelay;
  o.limit_per_s = limit_per_s;
  return o;
}

std::unique_ptr<ServiceProcess> backend_for(const EsploraStandIn& upstream) {
  return bench::quiet_service(WALLET_BACKEND_EXE, {"--port", "0", "--upstream", upstream.root()});
}

// An honest wallet's batch: 20 addresses of its own, 3 used.
std::string wallet_body(std::uint32_t wallet) {
  nlohmann::json list = nlohmann::json::array();
  for (std::uint32_t i = 0; i < 20; ++i) list.push_back(fresh_address(kWallet, wallet * 100 + i));
  return nlohmann::json{{"addresses", list}}.dump();
}

std::string busy_body(std::uint32_t n) {
  return nlohmann::json{{"addresses", {fresh_address(kBusy, n)}}}.dump();
}

// Statuses seen by the loading clients, by status (0: no answer).
using Statuses = std::array<std::atomic<int>, 600>;

// A client asking for body over and over from source, until `going` turns
// false; a tenth of a second after each answer that is not a 200.
void hammer(int port, const std::string& body, const std::string& source, const std::atomic<bool>& going,
            Statuses& statuses) {
  while (going) {
    const auto r = ask(port, raw_post("/wallet/api/?action=addresses", body), source.c_str(), 120s);
    ++statuses[r ? static_cast<std::size_t>(r->status) : 0];
    if (!r || r->status != 200) std::this_thread::sleep_for(100ms);
  }
}

// A peer sending its batches of never-seen addresses one after another.
void flood(int port, int peer, int batches, const std::atomic<bool>& going, Statuses& statuses) {
  const std::string source = "127.0.0." + std::to_string(10 + peer);
  for (int b = 0; b < batches && going; ++b) {
    const auto r = ask(port, raw_post("/wallet/api/?action=addresses",
                                      fresh_batch(1000 + static_cast<std::uint32_t>(peer),
                                                  static_cast<std::uint32_t>(b * 100), 100)),
                       source.c_str(), 120s);
    ++statuses[r ? static_cast<std::size_t>(r->status) : 0];
  }
}

void report_honest(benchmark::State& state, const std::string& prefix, ClientRun& run) {
  state.counters[prefix + "batches"] = static_cast<double>(run.latencies_ms.size());
  state.counters[prefix + "p50_ms"] = percentile(run.latencies_ms, 0.50);
  state.counters[prefix + "p99_ms"] = percentile(run.latencies_ms, 0.99);
  state.counters[prefix + "max_ms"] = percentile(run.latencies_ms, 1.0);
  state.counters[prefix + "failures"] = run.errors + run.timeouts;
}

void report_statuses(benchmark::State& state, const std::string& prefix, const Statuses& s) {
  for (int status : {200, 429, 502, 503}) state.counters[prefix + std::to_string(status)] = s[status].load();
  state.counters[prefix + "no_answer"] = s[0].load();
}

void BM_backend_busy_memory(benchmark::State& state) {
  const auto item_bytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    EsploraStandIn upstream(upstream_options(item_bytes));
    auto backend = backend_for(upstream);
    const double before = bench::peak_rss_mb(backend->pid());
    const auto began = Clock::now();
    const auto r = ask(backend->port(), raw_post("/wallet/api/?action=addresses", busy_body(0)), "127.0.0.2", 300s);
    state.counters["seconds"] = std::chrono::duration<double>(Clock::now() - began).count();
    state.counters["status"] = r ? r->status : 0;
    state.counters["answer_mb"] = r ? static_cast<double>(r->body.size()) / 1e6 : 0;
    state.counters["pages_read"] = upstream.calls("page");
    state.counters["peak_mb_at_start"] = before;
    state.counters["peak_mb"] = bench::peak_rss_mb(backend->pid());
  }
}
BENCHMARK(BM_backend_busy_memory)
    ->Arg(1000)
    ->Arg(6000)
    ->Arg(8000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_backend_busy_clients(benchmark::State& state) {
  constexpr int kClients = 64;
  for (auto _ : state) {
    EsploraStandIn upstream(upstream_options());
    auto backend = backend_for(upstream);
    const int port = backend->port();
    std::atomic<bool> going{true};
    Statuses busy{};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back(hammer, port, busy_body(static_cast<std::uint32_t>(c)),
                           "127.1." + std::to_string(c) + ".1", std::cref(going), std::ref(busy));
    std::this_thread::sleep_for(3s);  // every busy client has asked
    const int calls_before = upstream.total;
    ClientRun honest;
    std::atomic<bool> refreshing{true};
    const auto began = Clock::now();
    std::thread wallet([&] { bench::honest_wallet(port, wallet_body(0), "127.0.0.2", refreshing, honest); });
    std::this_thread::sleep_for(15s);
    refreshing = false;
    wallet.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const int calls = upstream.total - calls_before;
    state.counters["backend_peak_mb"] = bench::peak_rss_mb(backend->pid());
    going = false;
    backend->kill_now();  // its long histories would take minutes to finish
    for (auto& t : clients) t.join();
    report_honest(state, "honest_", honest);
    report_statuses(state, "busy_", busy);
    state.counters["upstream_per_s"] = calls / seconds;
  }
}
BENCHMARK(BM_backend_busy_clients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_backend_heavy_flood(benchmark::State& state) {
  constexpr int kPeers = 8, kBatches = 160;
  for (auto _ : state) {
    EsploraStandIn upstream(upstream_options());
    auto backend = backend_for(upstream);
    const int port = backend->port();
    const std::string body = wallet_body(0);
    {
      // The wallet has asked before: its answers may be cached, as a wallet
      // that refreshes would find them.
      ClientRun warm;
      std::atomic<bool> once{true};
      std::thread t([&] { bench::honest_wallet(port, body, "127.0.0.2", once, warm); });
      std::this_thread::sleep_for(300ms);
      once = false;
      t.join();
    }
    const int calls_before = upstream.total;
    std::atomic<bool> going{true}, refreshing{true};
    Statuses flooded{};
    ClientRun honest;
    const auto began = Clock::now();
    std::thread wallet([&] { bench::honest_wallet(port, body, "127.0.0.2", refreshing, honest); });
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) peers.emplace_back(flood, port, p, kBatches, std::cref(going), std::ref(flooded));
    for (auto& t : peers) t.join();
    refreshing = false;
    wallet.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    report_honest(state, "honest_", honest);
    report_statuses(state, "flood_", flooded);
    state.counters["flood_s"] = seconds;
    state.counters["upstream_calls"] = upstream.total - calls_before;
    state.counters["upstream_per_s"] = (upstream.total - calls_before) / seconds;
  }
}
BENCHMARK(BM_backend_heavy_flood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_backend_upstream_limit(benchmark::State& state) {
  constexpr auto kRun = 100s;
  for (auto _ : state) {
    EsploraStandIn upstream(upstream_options(1000, 30));
    auto backend = backend_for(upstream);
    const int port = backend->port();
    std::atomic<bool> going{true};
    Statuses busy{}, flooded{};
    std::array<ClientRun, 2> honest;
    const auto began = Clock::now();
    std::vector<std::thread> load;
    for (int c = 0; c < 4; ++c)
      load.emplace_back(hammer, port, busy_body(static_cast<std::uint32_t>(c)), "127.1." + std::to_string(c) + ".1",
                        std::cref(going), std::ref(busy));
    for (int p = 0; p < 2; ++p) load.emplace_back(flood, port, p, 1 << 20, std::cref(going), std::ref(flooded));
    for (std::uint32_t w = 0; w < 2; ++w)
      load.emplace_back([&, w] {
        const std::string source = "127.2." + std::to_string(w) + ".1";
        bench::honest_wallet(port, wallet_body(w), source.c_str(), going, honest[w]);
      });
    std::this_thread::sleep_for(kRun);
    const auto ended = Clock::now();
    going = false;
    backend->kill_now();
    for (auto& t : load) t.join();
    double gap = 0;
    for (auto& h : honest) gap = std::max(gap, h.longest_gap_s(began, ended));
    state.counters["honest_longest_gap_s"] = gap;
    report_honest(state, "honest_", honest[0]);
    report_statuses(state, "busy_", busy);
    report_statuses(state, "flood_", flooded);
    state.counters["upstream_429"] = upstream.refused.load();
    state.counters["upstream_per_s"] = upstream.total / std::chrono::duration<double>(ended - began).count();
  }
}
BENCHMARK(BM_backend_upstream_limit)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
