// The wallet backend on several instances: 1 or 3 wallet_backend processes
// behind a real haproxy on loopback (services/haproxy_process.h: round robin,
// health checks on GET /health twice a second, failed lookups tried again on
// another instance, the client named in X-Forwarded-For, which the instances
// trust from 127.0.0.1 only), with or without one shared redis-server (on a
// unix socket in a folder of its own, nothing saved). Their upstream is the
// simulated chain 20 ms away (a delay line); its admin counter counts every
// upstream call. Every instance has the same limits: an upstream pace of
// kRate calls a second, and kBurst lookups per client growing back by
// kClientRate a second; with Redis these are the limits of all instances
// together.
//
// Two honest wallets (each its own 20-address batch, 3 used, from its own
// address) refresh every 50 ms through the balancer from start to end, and
// the run goes through these windows in turn:
// - quiet (3 s): upstream calls per repeated batch, across the instances;
// - one flooding client (6 connections from one address, batches of 5
//   never-seen addresses, 4 s): the lookups it is granted against its
//   allowance over that time;
// - eight flooding clients (2 connections each, batches of 20, 4 s): the
//   upstream calls a second against the configured pace; the honest
//   wallets' p99 over both floods;
// - with Redis: Redis killed (3 s), back (1.5 s), then frozen with SIGSTOP
//   (3 s) and thawed: the honest wallets' failures and their p99 against the
//   2 s just before;
// - with 3 instances: one instance killed with SIGKILL: the honest wallets'
//   failures, and the time until haproxy takes it out of rotation.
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
#include "bench/slow_link.h"
#include "e2e/service_admin.h"
#include "services/fresh_addresses.h"
#include "services/haproxy_process.h"
#include "services/redis_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = bench::LoadClock;
using bench::ClientRun;

constexpr auto kUpstreamDelay = 20ms;
constexpr double kRate = 200;        // --upstream-rate
constexpr double kBurst = 200;       // --client-lookups
constexpr double kClientRate = 30;   // --client-lookups-per-s
constexpr int kHonest = 2;
constexpr auto kHonestPause = 50ms;
constexpr auto kHonestTimeout = 5s;  // an answer later than this is a failed lookup
constexpr auto kQuiet = 3s;
constexpr auto kFlood = 4s;
constexpr int kGreedyConnections = 6, kGreedyBatch = 5;
constexpr int kPaceClients = 8, kPaceConnections = 2, kPaceBatch = 20;
constexpr std::uint32_t kHonestTag = 0x5ca1e, kFloodTag = 0xf100d;

// Started once for every run: the chain 20 ms away, the Redis the instances
// may share, and the honest wallets' batches (funded on the chain).
struct World {
  std::unique_ptr<ServiceProcess> chain;
  std::unique_ptr<bench::DelayLine> line;
  std::unique_ptr<RedisProcess> redis;
  std::vector<std::string> honest_bodies;
  std::atomic<std::uint32_t> fresh{0};  // never-seen addresses handed out so far

  World() {
    chain = bench::quiet_service(CHAIN_SIM_EXE, {"--port", "0"});
    line = std::make_unique<bench::DelayLine>(chain->port(), kUpstreamDelay);
    redis = std::make_unique<RedisProcess>();
    for (std::uint32_t w = 0; w < kHonest; ++w) {
      nlohmann::json list = nlohmann::json::array();
      for (std::uint32_t i = 0; i < 20; ++i) {
        const std::string a = fresh_address(kHonestTag, w * 100 + i);
        if (i == 0 || i == 7 || i == 13) service_admin::pay(*chain, a, 10'000 + i, i != 13);
        list.push_back(a);
      }
      honest_bodies.push_back(nlohmann::json{{"addresses", list}}.dump());
    }
  }
};

World& world() {
  static World w;
  return w;
}

// n instances behind haproxy, sharing w's Redis (emptied first) or not.
struct Cluster {
  std::vector<std::unique_ptr<ServiceProcess>> instances;
  std::unique_ptr<HaproxyProcess> haproxy;

  Cluster(World& w, int n, bool shared) {
    if (shared) w.redis->command({"FLUSHALL"});
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> args{"--port",
                                    "0",
                                    "--upstream",
                                    "http://127.0.0.1:" + std::to_string(w.line->port()) + "/api",
                                    "--trusted-proxy",
                                    "127.0.0.1",
                                    "--instances",
                                    std::to_string(n),
                                    "--upstream-rate",
                                    std::to_string(static_cast<int>(kRate)),
                                    "--client-lookups",
                                    std::to_string(static_cast<int>(kBurst)),
                                    "--client-lookups-per-s",
                                    std::to_string(static_cast<int>(kClientRate))};
      if (shared) args.insert(args.end(), {"--redis", w.redis->socket()});
      instances.push_back(bench::quiet_service(WALLET_BACKEND_EXE, args));
      ports.push_back(instances.back()->port());
    }
    haproxy = std::make_unique<HaproxyProcess>(ports);
  }
};

// The honest wallets, each on a thread of its own, until stop().
struct HonestWallets {
  std::vector<ClientRun> runs = std::vector<ClientRun>(kHonest);
  std::atomic<bool> going{true};
  std::vector<std::thread> threads;

  HonestWallets(int port, const World& w) {
    // Each has asked once before: what follows are repeated batches.
    for (int i = 0; i < kHonest; ++i) {
      const std::string source = "127.0.0." + std::to_string(2 + i);
      ask(port, raw_post("/wallet/api/?action=addresses", w.honest_bodies[static_cast<std::size_t>(i)]),
          source.c_str(), kHonestTimeout);
    }
    for (int i = 0; i < kHonest; ++i)
      threads.emplace_back([this, port, &w, i] {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        bench::honest_wallet(port, w.honest_bodies[static_cast<std::size_t>(i)], source.c_str(), going,
                             runs[static_cast<std::size_t>(i)], kHonestTimeout, kHonestPause);
      });
  }
  ~HonestWallets() { stop(); }

  void stop() {
    going = false;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // What they saw between from and to (by the moment each answer or failure came).
  struct Figures {
    double p99_ms = 0;
    int answered = 0, failed = 0;
  };
  Figures in(Clock::time_point from, Clock::time_point to) const {
    Figures f;
    std::vector<double> ms;
    for (const ClientRun& r : runs) {
      for (std::size_t i = 0; i < r.answered_at.size(); ++i)
        if (r.answered_at[i] >= from && r.answered_at[i] < to) ms.push_back(r.latencies_ms[i]);
      for (auto t : r.failed_at) f.failed += t >= from && t < to;
    }
    f.answered = static_cast<int>(ms.size());
    f.p99_ms = bench::percentile(ms, 0.99);
    return f;
  }
};

// What a flood got: batches by status (0: no answer), and the lookups of the
// batches answered.
struct FloodTally {
  std::array<std::atomic<int>, 600> statuses{};
  std::atomic<long> lookups{0};
};

// Flooding clients: `clients` addresses from 127.0.0.<first_source>, each on
// `connections` kept-alive connections, sending batches of `batch` never-seen
// addresses (one lookup each) one after another until `until`; 10 ms after
// each refusal, so that two cores still run the rest.
void flood(World& w, int port, int first_source, int clients, int connections, int batch, Clock::time_point until,
           FloodTally& tally) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    for (int k = 0; k < connections; ++k)
      threads.emplace_back([&, c] {
        const std::string source = "127.0.0." + std::to_string(first_source + c);
        std::unique_ptr<RawConnection> conn;
        while (Clock::now() < until) {
          const std::uint32_t first = w.fresh.fetch_add(static_cast<std::uint32_t>(batch));
          const std::string body = fresh_batch(kFloodTag, first, static_cast<std::uint32_t>(batch));
          if (!conn) conn = std::make_unique<RawConnection>(port, source.c_str());
          std::optional<RawResponse> r;
          if (conn->send_all(raw_post("/wallet/api/?action=addresses", body))) r = conn->read_response(15s);
          if (!r || r->headers["connection"] == "close") conn.reset();
          const int status = r && r->status > 0 && r->status < 600 ? r->status : 0;
          ++tally.statuses[static_cast<std::size_t>(status)];
          if (status == 200)
            tally.lookups += batch;
          else
            std::this_thread::sleep_for(10ms);
        }
      });
  for (auto& t : threads) t.join();
}

void BM_scale_out(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool shared = state.range(1) != 0;
  World& w = world();
  for (auto _ : state) {
    Cluster cluster(w, n, shared);
    const int port = cluster.haproxy->port();
    HonestWallets honest(port, w);

    // Quiet: the honest wallets' batches asked again and again.
    const auto quiet_from = Clock::now();
    const std::uint64_t quiet_calls = service_admin::requests(*w.chain);
    std::this_thread::sleep_for(kQuiet);
    const auto quiet_to = Clock::now();
    const double repeat_calls = static_cast<double>(service_admin::requests(*w.chain) - quiet_calls);
    const auto quiet = honest.in(quiet_from, quiet_to);
    state.counters["repeat_batches"] = quiet.answered;
    state.counters["repeat_upstream_per_batch"] = quiet.answered > 0 ? repeat_calls / quiet.answered : 0;
    state.counters["quiet_p99_ms"] = quiet.p99_ms;

    // One client floods from one address over every instance.
    FloodTally greedy;
    const auto greedy_from = Clock::now();
    flood(w, port, 10, 1, kGreedyConnections, kGreedyBatch, greedy_from + kFlood, greedy);
    const double greedy_s = std::chrono::duration<double>(kFlood).count();
    const double allowance = kBurst + kClientRate * greedy_s;
    state.counters["flood_client_allowance"] = allowance;
    state.counters["flood_client_lookups"] = static_cast<double>(greedy.lookups.load());
    state.counters["flood_client_share"] = static_cast<double>(greedy.lookups.load()) / allowance;

    // Many clients flood: the upstream sees the pace, whatever they ask.
    FloodTally many;
    const auto many_from = Clock::now();
    const std::uint64_t many_calls = service_admin::requests(*w.chain);
    std::thread pace_measure;
    double pace_calls = 0;
    pace_measure = std::thread([&] {
      std::this_thread::sleep_until(many_from + kFlood);
      pace_calls = static_cast<double>(service_admin::requests(*w.chain) - many_calls);
    });
    flood(w, port, 20, kPaceClients, kPaceConnections, kPaceBatch, many_from + kFlood, many);
    pace_measure.join();
    const double many_s = std::chrono::duration<double>(kFlood).count();
    state.counters["upstream_rate_cap"] = kRate;
    state.counters["flood_upstream_per_s"] = pace_calls / many_s;
    state.counters["flood_upstream_share"] = pace_calls / many_s / kRate;
    const auto flooded = honest.in(greedy_from, Clock::now());
    state.counters["flood_honest_p99_ms"] = flooded.p99_ms;
    state.counters["flood_honest_failures"] = flooded.failed;

    if (shared) {
      // Redis taken away, then frozen, while the honest wallets refresh.
      // Once the floods' last calls have had their turns.
      std::this_thread::sleep_for(2s);
      const auto base_from = Clock::now();
      std::this_thread::sleep_for(2s);
      const auto stop_from = Clock::now();
      w.redis->stop();
      std::this_thread::sleep_for(3s);
      const auto stop_to = Clock::now();
      w.redis->start();
      std::this_thread::sleep_for(1500ms);
      const auto freeze_from = Clock::now();
      w.redis->freeze();
      std::this_thread::sleep_for(3s);
      const auto freeze_to = Clock::now();
      w.redis->thaw();
      std::this_thread::sleep_for(1s);
      const auto base = honest.in(base_from, stop_from);
      const auto stopped = honest.in(stop_from, stop_to + 1s);
      const auto frozen = honest.in(freeze_from, freeze_to + 1s);
      state.counters["redis_base_p99_ms"] = base.p99_ms;
      state.counters["redis_stop_failures"] = stopped.failed;
      state.counters["redis_stop_p99_rise_ms"] = stopped.p99_ms - base.p99_ms;
      state.counters["redis_freeze_failures"] = frozen.failed;
      state.counters["redis_freeze_p99_rise_ms"] = frozen.p99_ms - base.p99_ms;
    }

    if (n > 1) {
      // One instance killed mid-run: how long haproxy keeps sending to it.
      std::this_thread::sleep_for(1s);
      const auto killed_at = Clock::now();
      cluster.instances[1]->kill_now();
      auto out_at = killed_at + 10s;
      while (Clock::now() < killed_at + 10s) {
        if (cluster.haproxy->down(1)) {
          out_at = Clock::now();
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      std::this_thread::sleep_for(1s);
      state.counters["kill_failures"] = honest.in(killed_at, Clock::now()).failed;
      state.counters["kill_out_of_rotation_s"] = std::chrono::duration<double>(out_at - killed_at).count();
    }
    honest.stop();
    int failures = 0;
    for (const ClientRun& r : honest.runs) failures += r.timeouts + r.errors;
    state.counters["honest_failures"] = failures;
  }
}
// Once each: every figure is a count over seconds of traffic, and the four
// runs take a minute and a half.
BENCHMARK(BM_scale_out)
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->ArgNames({"instances", "redis"})
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
