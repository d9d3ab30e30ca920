// The wallet backend's request handling: the input is the bytes of one HTTP
// request as a peer sends them. They go through the same steps as in the
// server: the header gathered whole (folded lines refused), the same parser
// with its field, trailer and body bounds, the framing rules with the route's
// body limit; then the backend's routes (paths, query, bodies and their JSON
// limits, the admin paths with test hooks on). The upstream is a closed port
// on loopback, so every action that reaches it fails at once. Nothing may
// throw out of it; any reply must be a valid status, and a JSON reply must
// parse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include "services/backend/backend.h"
#include "services/backend/backend_routes.h"
#include "services/backend/http_request.h"
#include "services/backend/request_parser.h"

namespace {

constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::size_t kMaxHeader = 16 << 10;

const services::BackendRoutes& routes(services::TestHooks*& hooks_out) {
  static const services::Backend backend([] {
    services::BackendConfig c;
    c.upstream = "http://127.0.0.1:1/api";
    c.upstream_timeout = std::chrono::seconds(1);
    c.limits.rate = 0;  // no waiting for turns: each input runs at once
    c.limits.client_burst = 1e12;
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

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t end = services::header_end(bytes);
  if (end == std::string_view::npos || end > kMaxHeader) return 0;
  if (services::has_folded_line(bytes.substr(0, end))) return 0;

  services::RequestParser parser;
  parser.header_limit(kMaxHeader);
  boost::system::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data, end), ec);
  if (ec || !parser.is_header_done()) return 0;

  const std::size_t limit = std::min(kMaxBody, services::BackendRoutes::body_limit(parser.method(), parser.target()));
  if (auto refusal = services::refuse_framing(parser.framing(), limit)) {
    check(*refusal, false);
    return 0;
  }
  parser.body_limit(limit);
  parser.eager(true);
  while (!parser.is_done() && used < size) {
    const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    used += n;
    if (ec || n == 0) break;
  }
  if (!parser.is_done()) return 0;

  services::HttpRequest req;
  req.method = parser.method();
  req.target = parser.target();
  req.body = std::move(parser.body());
  req.peer = "127.0.0.1";
  std::optional<services::HttpReply> reply = r.quick(req);
  const bool garbage = hooks->fault.mode() == services::FaultMode::Garbage;
  if (!reply) reply = r.route(req);
  check(*reply, !garbage);
  return 0;
}
