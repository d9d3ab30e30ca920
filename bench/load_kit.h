// What the backend's load benchmarks share: starting a service with its log
// in the benchmark's build folder, one client's latencies and failures, the
// percentiles of them, an honest wallet that refreshes its batch while
// others load the backend, and a process's peak memory. Benchmark thread
// only, except where a function says so.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_process.h"
#include "services/raw_http.h"

namespace bench {

using LoadClock = std::chrono::steady_clock;

// exe with args, its standard error appended to the benchmarks' service log.
inline std::unique_ptr<ServiceProcess> quiet_service(const std::string& exe, const std::vector<std::string>& args) {
  const int saved = dup(STDERR_FILENO);
  const int log = open(SERVICE_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) dup2(log, STDERR_FILENO);  // the child inherits it
  std::unique_ptr<ServiceProcess> p;
  try {
    p = std::make_unique<ServiceProcess>(exe, args);
  } catch (...) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (log >= 0) close(log);
    throw;
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  if (log >= 0) close(log);
  return p;
}

// What one client saw: the latency of each answer it got, the moments it got
// them, and what went wrong (and when).
struct ClientRun {
  std::vector<double> latencies_ms;
  std::vector<LoadClock::time_point> answered_at;
  std::vector<LoadClock::time_point> failed_at;
  int timeouts = 0, errors = 0;

  // The longest time without an answer, from first to last moment.
  double longest_gap_s(LoadClock::time_point from, LoadClock::time_point to) const {
    LoadClock::time_point last = from;
    double gap = 0;
    for (auto t : answered_at) {
      gap = std::max(gap, std::chrono::duration<double>(t - last).count());
      last = t;
    }
    return std::max(gap, std::chrono::duration<double>(to - last).count());
  }
};

// The p-th fraction (0..1) of v, reordering it; 0 when empty.
inline double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// An honest wallet: its own batch (body) from its own address (source),
// `pause` (a tenth of a second) after each answer, until `going` turns false;
// so that its refreshes that find the cache expired weigh in the percentiles.
// Runs on a thread of its own.
inline void honest_wallet(int port, const std::string& body, const char* source, const std::atomic<bool>& going,
                          ClientRun& out, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                          std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
  std::unique_ptr<RawConnection> conn;
  while (going) {
    if (!conn) conn = std::make_unique<RawConnection>(port, source);
    const auto t0 = LoadClock::now();
    std::optional<RawResponse> r;
    if (conn->send_all(raw_post("/wallet/api/?action=addresses", body))) r = conn->read_response(timeout);
    const auto t1 = LoadClock::now();
    if (!r || r->headers["connection"] == "close") conn.reset();
    if (!r) {
      ++out.timeouts;
      out.failed_at.push_back(t1);
    } else if (r->status != 200) {
      ++out.errors;
      out.failed_at.push_back(t1);
    } else {
      out.latencies_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      out.answered_at.push_back(t1);
    }
    std::this_thread::sleep_for(pause);
  }
}

// A process's peak resident memory so far, MB (VmHWM); -1 when unknown.
inline double peak_rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

}  // namespace bench
