// The wallet backend's request handling: the input is the bytes of one HTTP
// request as a peer sends them. They go through the same HTTP parser and
// limits as the server (header and body bounds, the framing refusals), then
// through the backend's routes (paths, query, bodies, the admin paths with
// test hooks on). The upstream is a closed port on loopback, so every action
// that reaches it fails at once. Any reply must be a valid status, and a
// JSON reply must parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "services/backend.h"
#include "services/backend_routes.h"
#include "services/http_request.h"

namespace {

namespace http = boost::beast::http;

constexpr std::size_t kMaxBody = 1 << 20;

const services::BackendRoutes& routes(services::TestHooks*& hooks_out) {
  static const services::Backend backend([] {
    services::BackendConfig c;
    c.upstream = "http://127.0.0.1:1/api";
    c.upstream_timeout = std::chrono::seconds(1);
    return c;
  }());
  static services::TestHooks hooks(std::chrono::seconds(0));  // a stall returns at once
  static const services::BackendRoutes r(backend, &hooks);
  hooks_out = &hooks;
  return r;
}

void check(const services::HttpReply& reply, bool json_expected) {
  if (reply.status < 100 || reply.status > 599) std::abort();
  if (json_expected && reply.content_type == "application/json" &&
      nlohmann::json::parse(reply.body, nullptr, false).is_discarded())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  services::TestHooks* hooks = nullptr;
  const services::BackendRoutes& r = routes(hooks);
  hooks->fault.set(services::FaultMode::None);

  http::request_parser<http::string_body> parser;
  parser.header_limit(16 << 10);
  parser.body_limit(kMaxBody);
  boost::system::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;

  services::Framing framing;
  framing.method = std::string(parser.get().method_string());
  if (auto n = parser.content_length()) framing.content_length = *n;
  framing.chunked = parser.chunked();
  framing.content_encoding = std::string(parser.get()[http::field::content_encoding]);
  if (auto refusal = services::refuse_framing(framing, kMaxBody)) {
    check(*refusal, false);
    return 0;
  }
  parser.eager(true);
  while (!parser.is_done() && used < size) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    used += n;
    if (ec || n == 0) break;
  }
  if (!parser.is_done()) return 0;

  services::HttpRequest req;
  req.method = std::string(parser.get().method_string());
  req.target = std::string(parser.get().target());
  req.body = parser.get().body();
  req.peer = "127.0.0.1";
  std::optional<services::HttpReply> reply = r.quick(req);
  const bool garbage = hooks->fault.mode() == services::FaultMode::Garbage;
  if (!reply) reply = r.route(req);
  check(*reply, !garbage);
  return 0;
}
