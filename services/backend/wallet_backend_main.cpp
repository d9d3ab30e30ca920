// wallet_backend: the wallet backend service. Serves /wallet/api/ with
// "?action=addresses", "fees", "broadcast" and "tx" on top of an Esplora
// upstream. Started with --test-hooks (tests only), it also serves
// POST /admin/fault and GET /admin/requests to loopback peers.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "services/backend/backend.h"
#include "services/backend/backend_routes.h"
#include "services/backend/http_server.h"
#include "services/common/server_kit.h"

namespace {

// One standard-size transaction in hex fits well under this; each route
// has its own, smaller bound (BackendRoutes::body_limit).
constexpr std::size_t kMaxBody = 1 << 20;

const char* const kUsage =
    "usage: wallet_backend [--host 127.0.0.1] [--port 0] [--upstream http://127.0.0.1:18380/api]\n"
    "                      [--upstream-timeout 10] [--upstream-ca FILE] [--workers 40] [--upstream-connections 96]\n"
    "                      [--upstream-rate 50] [--client-lookups 600] [--client-lookups-per-s 10]\n"
    "                      [--threads 16] [--queue 256] [--max-per-peer 128] [--max-per-network 512]\n"
    "                      [--body-budget-mb 64] [--read-deadline 10] [--trusted-proxy ADDR[,ADDR...]]\n"
    "                      [--max-per-proxy 4096] [--drain-seconds 0]\n"
    "                      [--redis PATH|HOST:PORT] [--redis-timeout-ms 100] [--instances 1]\n"
    "                      [--cache-mb 64] [--address-ttl-ms 2000] [--test-hooks]\n";

// "a,b" -> {"a", "b"}, each checked to be an IP address; throws
// std::invalid_argument naming the flag.
std::vector<std::string> addresses(const std::string& list, const std::string& flag) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(item, ec);
    if (ec) throw std::invalid_argument("--" + flag + " needs IP addresses separated by commas");
    out.push_back(a.to_string());
    start = end + 1;
  }
  return out;
}

// A whole number from lo to hi; throws std::invalid_argument naming the flag.
std::size_t number(const std::map<std::string, std::string>& extra, const std::string& name, std::size_t fallback,
                   std::size_t lo, std::size_t hi) {
  auto it = extra.find(name);
  if (it == extra.end()) return fallback;
  std::size_t used = 0;
  long long v = -1;
  try {
    v = std::stoll(it->second, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != it->second.size() || v < static_cast<long long>(lo) || v > static_cast<long long>(hi))
    throw std::invalid_argument("--" + name + " needs a number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
  return static_cast<std::size_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  // --test-hooks takes no value; the other flags all do.
  std::vector<char*> args;
  bool test_hooks = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--test-hooks")
      test_hooks = true;
    else
      args.push_back(argv[i]);
  }

  services::BackendConfig config;
  services::HttpServerConfig http;
  try {
    const services::ServerFlags flags = services::parse_flags(
        static_cast<int>(args.size()), args.data(),
        {"upstream", "upstream-timeout", "upstream-ca", "workers", "threads", "queue", "max-per-peer", "read-deadline",
         "cache-mb", "address-ttl-ms", "upstream-connections", "upstream-rate", "client-lookups",
         "client-lookups-per-s", "max-per-network", "body-budget-mb", "trusted-proxy", "max-per-proxy", "drain-seconds",
         "redis", "redis-timeout-ms", "instances"});
    const auto& x = flags.extra;
    if (x.count("upstream")) config.upstream = x.at("upstream");
    config.upstream_timeout = std::chrono::seconds(number(x, "upstream-timeout", 10, 1, 300));
    if (x.count("upstream-ca")) config.ca_file = x.at("upstream-ca");
    config.workers = number(x, "workers", 40, 1, 64);
    config.upstream_connections = number(x, "upstream-connections", 96, 1, 256);
    config.cache_bytes = number(x, "cache-mb", 64, 1, 4096) << 20;
    // Above 3 s a new payment could take more than 5 s to show.
    config.address_ttl = std::chrono::milliseconds(number(x, "address-ttl-ms", 2000, 0, 3000));
    // Match the rate to what the upstream explorer allows this host.
    config.limits.rate = static_cast<double>(number(x, "upstream-rate", 50, 0, 100000));
    // A batch of 100 used addresses costs 300 lookups; one larger than the
    // allowance passes only when the allowance is full.
    config.limits.client_burst = static_cast<double>(number(x, "client-lookups", 600, 20, 10000000));
    config.limits.client_rate = static_cast<double>(number(x, "client-lookups-per-s", 10, 1, 1000000));
    // Several backends behind one balancer share a Redis; while it is down
    // each keeps to its share of the limits.
    if (x.count("redis")) config.redis = x.at("redis");
    config.redis_timeout = std::chrono::milliseconds(number(x, "redis-timeout-ms", 100, 1, 5000));
    config.instances = number(x, "instances", 1, 1, 1000);
    http.host = flags.host;
    http.port = flags.port;
    http.max_body = kMaxBody;
    http.body_limit = &services::BackendRoutes::body_limit;
    http.body_budget = number(x, "body-budget-mb", 64, 2, 4096) << 20;
    http.workers = number(x, "threads", 16, 1, 1024);
    // Long histories may page on a quarter of the workers at most.
    config.long_requests = std::max<std::size_t>(1, http.workers / 4);
    http.queue = number(x, "queue", 256, 0, 100000);
    http.per_peer = number(x, "max-per-peer", 128, 1, 100000);
    // A network holds at least what one of its addresses may.
    http.per_network = number(x, "max-per-network", std::max<std::size_t>(512, http.per_peer), 1, 100000);
    if (x.count("trusted-proxy")) http.trusted_proxies = addresses(x.at("trusted-proxy"), "trusted-proxy");
    // A proxy carries every client's connections: by default it may use every place.
    http.per_proxy = number(x, "max-per-proxy", http.max_connections, 1, 100000);
    http.read_deadline = std::chrono::seconds(number(x, "read-deadline", 10, 1, 600));
    // Behind a balancer: long enough for its health checks to see 503.
    http.drain = std::chrono::seconds(number(x, "drain-seconds", 0, 0, 300));
    // A request held at the end waits at most for its upstream calls.
    http.finish_within = config.upstream_timeout + std::chrono::seconds(5);
  } catch (const std::exception& e) {
    std::cerr << "wallet_backend: " << e.what() << "\n" << kUsage;
    return 2;
  }
  // A peer that went away must fail a write, not end the process: hiredis
  // writes to Redis with plain write(), and a Redis restarted under an idle
  // connection would otherwise kill every instance with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  try {
    const services::Backend backend(config);
    std::unique_ptr<services::TestHooks> hooks;
    if (test_hooks) hooks = std::make_unique<services::TestHooks>();
    const services::BackendRoutes routes(backend, hooks.get());
    services::HttpServer server(
        http, [&routes](const services::HttpRequest& req) { return routes.quick(req); },
        [&routes](const services::HttpRequest& req) { return routes.route(req); });
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    if (hooks) std::cerr << "wallet_backend: test hooks on (/admin/*): never in production\n";
    server.run([&hooks] {
      if (hooks) hooks->fault.shutdown();
    });
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "wallet_backend: " << e.what() << "\n";
    return 2;
  }
}
