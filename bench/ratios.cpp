#include "bench/ratios.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <utility>

namespace bench {

namespace {

// The figure of benchmark `name`, whatever the library appended to it
// ("/real_time", "/process_time").
const Figure* find(const std::map<std::string, Figure>& figures, const std::string& name) {
  for (const auto& [key, fig] : figures)
    if (key == name || key.rfind(name + "/", 0) == 0) {
      // "BM_x/1" must not match "BM_x/100".
      const std::string rest = key.substr(name.size());
      if (rest.empty() || rest.find_first_of("0123456789") != 1) return &fig;
    }
  return nullptr;
}

std::optional<double> cpu(const std::map<std::string, Figure>& f, const std::string& name) {
  const Figure* fig = find(f, name);
  if (!fig) return std::nullopt;
  return fig->cpu_s;
}

std::optional<double> counter(const std::map<std::string, Figure>& f, const std::string& name, const std::string& c) {
  const Figure* fig = find(f, name);
  if (!fig || !fig->counters.count(c)) return std::nullopt;
  return fig->counters.at(c);
}

std::string seconds_text(std::optional<double> s) {
  if (!s) return "n/a";
  char buf[32];
  if (*s >= 1e-1)
    std::snprintf(buf, sizeof buf, "%.3f s", *s);
  else if (*s >= 1e-4)
    std::snprintf(buf, sizeof buf, "%.3f ms", *s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2f us", *s * 1e6);
  return buf;
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    if (aggregate && run.aggregate_name != "median") continue;
    const std::string name = run.run_name.str();
    // With repetitions the median stands for the benchmark: a burst of load
    // from elsewhere on the machine moves it least.
    if (!aggregate && figures_.count(name) && figures_[name].counters.count("__median")) continue;
    const double per_second = benchmark::GetTimeUnitMultiplier(run.time_unit);
    Figure fig;
    fig.real_s = run.GetAdjustedRealTime() / per_second;
    fig.cpu_s = run.GetAdjustedCPUTime() / per_second;
    for (const auto& [cname, c] : run.counters) fig.counters[cname] = c.value;
    if (aggregate) fig.counters["__median"] = 1;
    figures_[name] = fig;
  }
  ConsoleReporter::ReportRuns(runs);
}

std::vector<Ratio> target_ratios(const std::map<std::string, Figure>& f) {
  std::vector<Ratio> out;
  const auto pub = cpu(f, "BM_floor_pubkey_create");
  const auto sig = cpu(f, "BM_floor_ecdsa_sign");
  const auto scrypt = cpu(f, "BM_floor_scrypt");

  // Addresses are measured in pairs with their floor (keys_bench.cpp).
  for (const auto& [name, label] : {std::pair<const char*, const char*>{"BM_address_warm", "address, warm Account"},
                                    {"BM_address_cold", "address, fresh Account (first call)"}}) {
    const Figure* a = find(f, name);
    std::optional<double> measured, floor;
    if (a && a->counters.count("floor_us")) {
      measured = a->real_s;
      floor = a->counters.at("floor_us") * 1e-6;
    }
    out.push_back({label, "pubkey_create, same loop", measured, floor, 1.25});
  }
  {
    std::optional<double> floor;
    if (pub && sig) floor = 100 * *sig + 100 * *pub;
    out.push_back({"build_tx, 100 coins", "100 sign + 100 pubkey_create", cpu(f, "BM_build_tx/100"), floor, 2});
  }
  {
    // Measured in pairs with its own scrypt calls (secret_box_bench.cpp).
    const Figure* d = find(f, "BM_decrypt_secret");
    std::optional<double> measured, floor;
    if (d && d->counters.count("scrypt_floor_ms")) {
      measured = d->real_s;
      floor = d->counters.at("scrypt_floor_ms") * 1e-3;
    }
    out.push_back({"decrypt_secret", "bare scrypt, same loop", measured, floor, 1.15});
  }
  out.push_back({"encrypt_secret (no target)", "bare scrypt", cpu(f, "BM_encrypt_secret"), scrypt, 1.15});
  for (const char* n : {"0", "100", "1000"}) {
    const std::string name = std::string("BM_sync/") + n;
    std::optional<double> per_addr;
    const auto addrs = counter(f, name, "addresses");
    if (const auto c = cpu(f, name); c && addrs && *addrs > 0) per_addr = *c / *addrs;
    out.push_back({std::string("sync client CPU per address, ") + n + " used", "1 ms budget", per_addr, 1e-3, 1});
  }
  // The backend under 64 wallets (backend_load_bench.cpp): its slowest 1 %,
  // its time per batch against one wallet's alone, and upstream calls.
  {
    const std::string many = "BM_backend_load/64";
    std::optional<double> p99, per_batch, alone, upstream;
    if (const auto v = counter(f, many, "p99_ms")) p99 = *v * 1e-3;
    if (const auto v = counter(f, many, "batches_per_s"); v && *v > 0) per_batch = 1 / *v;
    if (const auto v = counter(f, "BM_backend_load/1", "batches_per_s"); v && *v > 0) alone = 1 / *v;
    upstream = counter(f, many, "upstream_per_batch");
    out.push_back({"backend p99, 64 wallets", "100 ms budget", p99, 0.1, 1});
    // The target is the throughput one wallet alone had before the backend
    // was rebuilt for the internet (367 batches/s on the 2-core CI machine);
    // one wallet alone on today's backend is shown beside it, without target:
    // on two cores both are bound by the same CPU.
    out.push_back({"backend time per batch, 64 wallets", "367/s budget (old, 1 wallet)", per_batch, 1 / 367.0, 1});
    out.push_back({"same, against 1 wallet now (no target)", "one wallet alone, same run", per_batch, alone, 1});
    out.push_back({"backend upstream calls per batch", "2 calls budget", upstream, 2, 1, true});
  }
  // The saturation (backend_load_bench.cpp): 64 connections of cached
  // batches from 4 096 clients behind a proxy; its slowest 1 %.
  {
    std::optional<double> p99;
    if (const auto v = counter(f, "BM_backend_saturation", "p99_ms")) p99 = *v * 1e-3;
    out.push_back({"backend p99 at saturation, 4096 clients", "100 ms budget", p99, 0.1, 1});
  }
  // Long histories (backend_heavy_bench.cpp): one busy address's peak
  // memory, and an honest wallet's slowest 1 % and failures while busy
  // clients or a flood load the backend; the longest any honest wallet went
  // without an answer from an upstream limiting it.
  {
    out.push_back({"backend peak MB, one busy address (1 kB)", "200 MB budget",
                   counter(f, "BM_backend_busy_memory/1000", "peak_mb"), 200, 1, true});
    out.push_back({"backend peak MB, one busy address (6 kB)", "200 MB budget",
                   counter(f, "BM_backend_busy_memory/6000", "peak_mb"), 200, 1, true});
    out.push_back({"backend peak MB, one busy address (8 kB)", "200 MB budget",
                   counter(f, "BM_backend_busy_memory/8000", "peak_mb"), 200, 1, true});
    for (const char* load : {"BM_backend_busy_clients", "BM_backend_heavy_flood"}) {
      const std::string tag = std::string(load) == "BM_backend_busy_clients" ? "64 busy clients" : "a fresh flood";
      std::optional<double> p99;
      if (const auto v = counter(f, load, "honest_p99_ms")) p99 = *v * 1e-3;
      out.push_back({"honest p99, " + tag, "1 s budget", p99, 1.0, 1});
      // Counts against a floor of one, allowed none.
      out.push_back({"honest failures, " + tag, "none allowed", counter(f, load, "honest_failures"), 1, 0, true});
    }
    out.push_back({"longest without an answer, upstream 429", "35 s budget (wall)",
                   counter(f, "BM_backend_upstream_limit", "honest_longest_gap_s"), 35, 1});
    out.push_back({"honest failures, upstream 429 (no target)", "none",
                   counter(f, "BM_backend_upstream_limit", "honest_failures"), 1, 1e9, true});
  }
  // The flood (backend_load_bench.cpp): what the upstream saw against the
  // configured pace (its burst, a tenth of a second's worth, on top), and an
  // honest wallet's slowest 1 % meanwhile.
  {
    const std::string flood = "BM_backend_flood";
    std::optional<double> p99;
    if (const auto v = counter(f, flood, "honest_p99_ms")) p99 = *v * 1e-3;
    out.push_back({"honest wallet p99 during the flood", "1 s budget", p99, 1.0, 1});
    out.push_back({"upstream calls per s during the flood", "--upstream-rate", counter(f, flood, "upstream_per_s"),
                   counter(f, flood, "upstream_rate_cap"), 1.05, true});
  }
  // Several instances behind haproxy (scale_out_bench.cpp): three sharing
  // Redis against one alone and against the configured limits, each "within
  // 10 %" as two rows (measured over target, target over measured).
  {
    const std::string three = "BM_scale_out/instances:3/redis:1", one = "BM_scale_out/instances:1/redis:0";
    const auto c3 = [&](const char* name) { return counter(f, three, name); };
    // Timing moves the number of batches a little: 10 % of room.
    out.push_back({"3 inst+Redis: upstream calls per batch", "1 instance alone, same run",
                   c3("repeat_upstream_per_batch"), counter(f, one, "repeat_upstream_per_batch"), 1.10, true});
    out.push_back({"3 inst+Redis: flooder's lookups", "its allowance over the flood", c3("flood_client_lookups"),
                   c3("flood_client_allowance"), 1.10, true});
    out.push_back({"3 inst+Redis: flooder's allowance", "lookups it was granted", c3("flood_client_allowance"),
                   c3("flood_client_lookups"), 1.10, true});
    out.push_back({"3 inst+Redis: upstream calls per s", "--upstream-rate", c3("flood_upstream_per_s"),
                   c3("upstream_rate_cap"), 1.10, true});
    out.push_back({"3 inst+Redis: --upstream-rate", "upstream calls per s", c3("upstream_rate_cap"),
                   c3("flood_upstream_per_s"), 1.10, true});
    out.push_back({"3 inst+Redis: one killed, failed", "none allowed", c3("kill_failures"), 1, 0, true});
    out.push_back({"3 inst+Redis: one killed, out after", "2 s budget (wall)", c3("kill_out_of_rotation_s"),
                   2.0, 1});
    for (const char* how : {"stop", "freeze"}) {
      const std::string tag = std::string("3 inst: Redis ") + (std::string(how) == "stop" ? "stopped" : "frozen");
      out.push_back({tag + ", failed", "none allowed", c3((std::string("redis_") + how + "_failures").c_str()),
                     1, 0, true});
      std::optional<double> rise;
      if (const auto v = c3((std::string("redis_") + how + "_p99_rise_ms").c_str())) rise = std::max(0.0, *v) * 1e-3;
      out.push_back({tag + ", p99 rise", "100 ms budget", rise, 0.1, 1});
    }
  }
  // The refresh from far away (slow_link_bench.cpp): wall time against the
  // round trips it cannot do without, and the budgets in seconds.
  {
    const auto wall = [&](const std::string& name) -> std::optional<double> {
      const Figure* fig = find(f, name);
      if (!fig) return std::nullopt;
      return fig->real_s;
    };
    const auto floor_of = [&](const std::string& name) { return counter(f, name, "floor_s"); };
    for (const char* up : {"0", "20"}) {
      const std::string fresh = std::string("BM_slow_link_fresh_sync/") + up;
      const std::string known = std::string("BM_slow_link_known_next/") + up;
      const std::string tag = std::string(", upstream ") + up + " ms";
      out.push_back({"slow link: fresh sync" + tag, "round trips x delay (wall)", wall(fresh), floor_of(fresh), 1.5});
      out.push_back({"slow link: known next" + tag, "3 round trips (wall)", wall(known), floor_of(known), 1.5});
    }
    out.push_back({"fresh sync, backend cached (no target)", "round trips x delay (wall)",
                   wall("BM_slow_link_cached/known:0"), floor_of("BM_slow_link_cached/known:0"), 1e9});
    out.push_back({"known next, backend cached (no target)", "3 round trips (wall)",
                   wall("BM_slow_link_cached/known:1"), floor_of("BM_slow_link_cached/known:1"), 1e9});
    out.push_back(
        {"slow link: fresh sync, upstream 0 ms", "0.75 s budget (wall)", wall("BM_slow_link_fresh_sync/0"), 0.75, 1});
    out.push_back(
        {"slow link: fresh sync, upstream 20 ms", "1 s budget (wall)", wall("BM_slow_link_fresh_sync/20"), 1.0, 1});
    out.push_back(
        {"slow link: explorer fallback", "20 s budget (wall)", wall("BM_slow_link_explorer_fallback"), 20.0, 1});
    out.push_back({"same, against its floor (no target)", "requests x 3 RTT / 16 (wall)",
                   wall("BM_slow_link_explorer_fallback"), floor_of("BM_slow_link_explorer_fallback"), 1e9});
    out.push_back({"slow link: one request at a time (before)", "fresh sync now, upstream 20 ms",
                   wall("BM_slow_link_one_at_a_time"), wall("BM_slow_link_fresh_sync/20"), 1e9});
  }
  return out;
}

void print_ratios(std::ostream& out, const std::vector<Ratio>& ratios) {
  out << "\nTargets (CPU time of this process unless marked wall; floors measured in this same run)\n";
  out << std::left << std::setw(40) << "target" << std::setw(13) << "measured" << std::setw(13) << "floor"
      << std::setw(32) << "floor is" << std::setw(10) << "x floor"
      << "allowed\n";
  for (const Ratio& r : ratios) {
    char factor[16] = "n/a", allowed[16];
    if (r.known()) std::snprintf(factor, sizeof factor, "%.3f", r.factor());
    std::snprintf(allowed, sizeof allowed, "%.2f", r.allowed);
    auto text = [&](std::optional<double> v) {
      if (!r.counts || !v) return seconds_text(v);
      char n[32];
      std::snprintf(n, sizeof n, "%.3f", *v);
      return std::string(n);
    };
    out << std::left << std::setw(40) << r.name << std::setw(13) << text(r.measured) << std::setw(13) << text(r.floor)
        << std::setw(32) << r.floor_name << std::setw(10) << factor << std::setw(6) << allowed
        << (r.known() ? (r.ok() ? " ok" : " MISSED") : " not measured") << "\n";
  }
}

void write_ratios_json(std::ostream& out, const std::vector<Ratio>& ratios) {
  out << "{\"targets\": [";
  for (std::size_t i = 0; i < ratios.size(); ++i) {
    const Ratio& r = ratios[i];
    out << (i ? ", " : "") << "{\"name\": \"" << r.name << "\", \"floor_is\": \"" << r.floor_name
        << "\", \"allowed_factor\": " << r.allowed;
    if (r.measured) out << ", \"measured_s\": " << std::setprecision(9) << *r.measured;
    if (r.floor) out << ", \"floor_s\": " << std::setprecision(9) << *r.floor;
    if (r.known())
      out << ", \"factor\": " << std::setprecision(4) << r.factor() << ", \"ok\": " << (r.ok() ? "true" : "false");
    out << "}";
  }
  out << "]}\n";
}

}  // namespace bench
