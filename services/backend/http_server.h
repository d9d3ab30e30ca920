// An HTTP/1.1 server for the open internet (Boost.Beast on Asio): a few I/O
// threads carry every connection without blocking, so a slow peer costs a
// socket, never a thread; each whole request (headers and body) has a
// deadline; framing is strict (no folded lines, Transfer-Encoding only as
// "chunked" alone); headers and trailers share one bound; bodies are limited
// per route in every framing, never decompressed, and all bodies in flight
// share one budget; connections are capped per peer address, per network, per
// trusted proxy and in all; what can be answered at once is answered on the
// I/O thread, and routes that may block run on a bounded work queue shared
// fairly among clients and networks (work_queue.h), where a full queue or
// share answers 503 with Retry-After. Whatever one request throws ends at
// most its connection. Construct, then run() on one thread; stop() from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/backend/http_request.h"

namespace services {

// The most body a request may carry, from its method and target; the server
// takes the smaller of this and max_body. Runs on an I/O thread.
using BodyLimit = std::function<std::size_t(const std::string& method, const std::string& target)>;

struct HttpServerConfig {
  std::string host = "127.0.0.1";
  int port = 0;                                    // 0: any free port
  std::size_t max_body = 1 << 20;                  // bytes, in any framing
  BodyLimit body_limit;                            // unset: max_body for every route
  std::size_t max_header = 16 << 10;               // request line and headers, and then trailers
  std::size_t max_fields = 64;                     // header fields, and trailer fields apart
  std::size_t body_budget = 64 << 20;              // body bytes held for all requests at once
  std::chrono::milliseconds read_deadline{10000};  // a whole request, or the wait for the next one
  std::chrono::milliseconds write_deadline{10000};
  std::size_t io_threads = 2;
  std::size_t workers = 16;       // blocking routes at once; half of them at most for one client or network
  std::size_t queue = 256;        // requests waiting for a worker; a quarter for one client, half for one network
  std::size_t per_peer = 128;     // open connections per remote address
  std::size_t per_network = 512;  // open connections per IPv4 /24 or IPv6 /64
  std::size_t max_connections = 4096;
  // Peers whose X-Forwarded-For names the client (a reverse proxy): each
  // request from one must name a client it can read, or is refused with 400.
  // Such a proxy holds up to per_proxy connections instead of the caps per
  // peer and per network.
  std::vector<std::string> trusted_proxies;
  std::size_t per_proxy = 4096;
};

// Runs on an I/O thread and must not block: a reply, or nullopt to hand the
// request to `Route` on a worker.
using QuickRoute = std::function<std::optional<HttpReply>(const HttpRequest&)>;
// Runs on a worker and may block. An escaped exception becomes a 500.
using Route = std::function<HttpReply(const HttpRequest&)>;

class HttpServer {
 public:
  // Binds and listens at once. Throws std::runtime_error when it cannot.
  HttpServer(HttpServerConfig config, QuickRoute quick, Route route);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;

  // Serves until stop(), or until SIGTERM or SIGINT, when on_signal runs
  // first (to release anything a route may be waiting on).
  void run(std::function<void()> on_signal);

  void stop();

  struct Core;  // opaque: the server's state, known to its source file only

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace services
