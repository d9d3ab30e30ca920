#include "services/chain_sim/chain_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace services {

namespace {

// A kept-alive connection holds a worker between its requests (up to five
// seconds idle), so there are enough for two backends' whole upstream pools
// (96 each) and wallets besides.
constexpr std::size_t kWorkers = 256;

void text_answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

}  // namespace

void apply_limits(httplib::Server& svr, std::size_t max_body) {
  svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  svr.set_payload_max_length(max_body);
  svr.set_read_timeout(10, 0);
  svr.set_write_timeout(10, 0);
  svr.set_keep_alive_max_count(100);
  // A reply goes out in more than one write; with Nagle's algorithm on, the
  // second waits for the peer's delayed ACK, some 40 ms per request on a
  // kept-alive connection.
  svr.set_tcp_nodelay(true);
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Handlers that refuse something already say why; keep their text.
    if (!res.body.empty()) return;
    res.set_content(res.status == 404   ? "Not Found"
                    : res.status == 413 ? "Payload Too Large"
                    : res.status == 405 ? "Method Not Allowed"
                                        : "Bad Request",
                    "text/plain");
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    text_answer(res, 500, "Internal Server Error");
  });
}

void install_guard(httplib::Server& svr, FaultSwitch& fault, const std::string& public_prefix) {
  auto requests = std::make_shared<std::atomic<std::uint64_t>>(0);
  svr.Get("/admin/requests", [requests](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"requests", requests->load()}}.dump(), "application/json");
  });
  svr.set_pre_routing_handler([&fault, public_prefix, requests](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.path.rfind("/admin/", 0) == 0 && !is_loopback(req.remote_addr)) {
      text_answer(res, 403, "Forbidden");
      return R::Handled;
    }
    if (req.path.rfind(public_prefix, 0) != 0) return R::Unhandled;
    ++*requests;
    switch (fault.mode()) {
      case FaultMode::None: return R::Unhandled;
      case FaultMode::Error500: text_answer(res, 500, "Internal Server Error"); return R::Handled;
      case FaultMode::Garbage:
        res.status = 200;
        res.set_content("<html>\x01 not json {", "application/json");
        return R::Handled;
      case FaultMode::Stall:
        fault.stall();
        text_answer(res, 503, "Service Unavailable");
        return R::Handled;
      case FaultMode::RateLimit:
        if (const auto wait = fault.take_refusal()) {
          text_answer(res, 429, "Too Many Requests");
          res.set_header("Retry-After", std::to_string(*wait));
          return R::Handled;
        }
        return R::Unhandled;
    }
    return R::Unhandled;
  });
}

void add_fault_route(httplib::Server& svr, FaultSwitch& fault) {
  svr.Post("/admin/fault", [&fault](const httplib::Request& req, httplib::Response& res) {
    const auto setting = parse_fault_request(req.body);
    if (!setting) {
      res.status = 400;
      res.set_content(FAULT_REQUEST_HELP, "application/json");
      return;
    }
    fault.set(*setting);
    res.set_content(nlohmann::json{{"mode", fault_mode_name(setting->mode)}}.dump(), "application/json");
  });
}

int bind_deep(httplib::Server& svr, const std::string& host, int port) {
  auto listening = std::make_shared<int>(-1);
  svr.set_socket_options([listening](int sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  int bound = port;
  if (port == 0) {
    bound = svr.bind_to_any_port(host);
  } else if (!svr.bind_to_port(host, port)) {
    bound = -1;
  }
  // listen() again on a listening socket only changes its queue's length.
  if (bound > 0 && *listening >= 0) ::listen(*listening, 1024);
  return bound;
}

int serve(httplib::Server& svr, const ServerFlags& flags, FaultSwitch& fault, const std::string& name) {
  // Signals are taken by one waiting thread instead of a handler, so that
  // stopping runs as ordinary code. Every thread started later inherits the
  // blocked mask; SIGUSR1 only wakes the waiter when serving ends otherwise.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  int port = bind_deep(svr, flags.host, flags.port);
  if (port <= 0) {
    std::cerr << name << ": cannot listen on " << flags.host << ":" << flags.port << "\n";
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  std::atomic<bool> asked_to_stop{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    if (sig != SIGUSR1) asked_to_stop = true;
    fault.shutdown();
    svr.stop();
  });
  bool ok = svr.listen_after_bind();
  fault.shutdown();
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  return ok || asked_to_stop ? 0 : 1;
}

}  // namespace services
