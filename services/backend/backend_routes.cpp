/*
 * Maps HTTP requests onto the wallet backend's actions and turns each Reply into an HTTP answer. A
 * request meets quick() first, which settles whatever needs no waiting: wrong paths and methods,
 * test faults, and address batches the cache can answer whole. An empty result from quick() means
 * route() must do the work, and route() relies on quick() having checked the path. The optional
 * test hooks, a request counter and a fault setting, are shared by both and are reached through
 * admin().
 */
#include "services/backend/backend_routes.h"

#include "services/backend/bounded_json.h"
#include "services/common/server_kit.h"

namespace services {

namespace {

// A standard transaction (400 000 weight units) in hex, in its JSON object.
constexpr std::size_t kMaxBroadcastBody = 1 << 20;
// 100 addresses of up to 90 characters, quoted and separated, fit in 10 KiB.
constexpr std::size_t kMaxBody = 16 << 10;

// Far more than {"addresses": [...]} or {"hex": ...} need, and little to read.
constexpr JsonLimits kBodyLimits{8, 1024};

bool is_api_path(const std::string& path) { return path == "/wallet/api/" || path == "/wallet/api"; }

// A body that would cost too much to parse is refused before it is.
std::optional<HttpReply> refuse_body(const std::string& body) {
  switch (check_json(body, kBodyLimits)) {
    case JsonCheck::Ok: return std::nullopt;
    case JsonCheck::Invalid: return json_reply(Reply{400, OJson{{"error", "el cuerpo no es JSON válido"}}});
    case JsonCheck::TooLarge:
      return json_reply(Reply{400, OJson{{"error", "el cuerpo JSON anida o enumera demasiados valores"}}});
  }
  // Reached only if check_json returned a value outside its enumerators, since each case above
  // returns.
  return std::nullopt;
}

}  // namespace

// Decided from the method and target alone, so the limit can be known without the body. Anything
// but a POST broadcast on the API path gets the smaller one.
std::size_t BackendRoutes::body_limit(const std::string& method, const std::string& target) {
  const Target t = parse_target(target);
  auto action = t.params.find("action");
  const bool broadcast =
      method == "POST" && is_api_path(t.path) && action != t.params.end() && action->second == "broadcast";
  // The larger limit is 1,048,576 bytes: the 800,000 hex digits broadcast() accepts at most, with
  // room left for the JSON around them.
  return broadcast ? kMaxBroadcastBody : kMaxBody;
}

HttpReply json_reply(Reply reply) {
  HttpReply r;
  r.status = reply.status;
  r.content_type = "application/json";
  r.body = std::move(reply.json);  // a whole history may be tens of MB: moved, never copied
  // Written as whole seconds: the refusal of a long history, with its wait of 10 s, sends
  // "Retry-After: 10".
  if (reply.retry_after) r.headers.emplace_back("Retry-After", std::to_string(reply.retry_after->count()));
  return r;
}

std::optional<HttpReply> BackendRoutes::quick(const HttpRequest& req) const {
  const Target t = parse_target(req.target);
  // Taken before the counter and the faults below, so a test can still read the count or clear a
  // fault while one is set. Without hooks these paths get the 404 below.
  if (hooks_ && t.path.rfind("/admin/", 0) == 0) return admin(req);
  if (!is_api_path(t.path)) return text_reply(404, "Not Found");
  if (req.method != "GET" && req.method != "POST") {
    HttpReply r = text_reply(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", "GET, POST");
    return r;
  }
  if (hooks_) {
    // Counts requests that passed the path and method checks, including those a fault then
    // answers.
    ++hooks_->requests;
    if (auto faulty = fault(*hooks_)) return faulty;
    if (hooks_->fault.mode() == FaultMode::Stall) return std::nullopt;  // waits on a worker, not here
  }
  // A batch the cache answers whole needs no worker: it never waits behind
  // requests that wait for the upstream.
  const auto action = t.params.find("action");
  // A body that fails the check is not answered here: it falls through to route(), where
  // refuse_body() gives the 400 that explains it.
  if (req.method == "POST" && action != t.params.end() && action->second == "addresses" &&
      check_json(req.body, kBodyLimits) == JsonCheck::Ok)
    if (auto cached = backend_.cached_addresses(req.body)) return json_reply(std::move(*cached));
  return std::nullopt;
}

std::optional<HttpReply> BackendRoutes::fault(TestHooks& hooks) {
  switch (hooks.fault.mode()) {
    case FaultMode::None:
    case FaultMode::Stall: return std::nullopt;
    case FaultMode::Error500: return text_reply(500, "Internal Server Error");
    case FaultMode::Garbage: {
      HttpReply r = text_reply(200, "<html>\x01 not json {");
      r.content_type = "application/json";
      return r;
    }
    case FaultMode::RateLimit:
      // With no refusal left to take, the request goes on as if no fault were set.
      if (const auto wait = hooks.fault.take_refusal()) {
        HttpReply r = text_reply(429, "Too Many Requests");
        r.headers.emplace_back("Retry-After", std::to_string(*wait));
        return r;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

HttpReply BackendRoutes::route(const HttpRequest& req) const {
  // The mode is read again here, so a fault changed since quick() ran takes effect as it now
  // stands.
  if (hooks_ && hooks_->fault.mode() == FaultMode::Stall) {
    hooks_->fault.stall();
    return text_reply(503, "Service Unavailable");
  }
  const Target t = parse_target(req.target);
  auto param = [&](const char* name) {
    auto it = t.params.find(name);
    // An absent parameter reads as empty: a missing action ends at the final 400, and a missing
    // txid fails the length check in tx().
    return it == t.params.end() ? std::string() : it->second;
  };
  const std::string action = param("action");
  const bool post = req.method == "POST";
  const Requester who = requester_of(req.peer);
  if (action == "addresses" && post) {
    if (auto refusal = refuse_body(req.body)) return *refusal;
    return json_reply(backend_.addresses(req.body, who));
  }
  if (action == "broadcast" && post) {
    if (auto refusal = refuse_body(req.body)) return *refusal;
    return json_reply(backend_.broadcast(req.body, who));
  }
  if (action == "fees") return json_reply(backend_.fees(who));
  if (action == "tx" && !post) return json_reply(backend_.tx(param("txid"), who));
  // The right methods have returned above, so a known action reaching this point came with the
  // wrong one. Fees never does, as it takes GET and POST alike.
  if (action == "addresses" || action == "broadcast")
    return json_reply({405, OJson{{"error", "esta acción se pide con POST"}}});
  if (action == "tx") return json_reply({405, OJson{{"error", "esta acción se pide con GET"}}});
  return json_reply({400, OJson{{"error", "acción desconocida"}}});
}

// Dereferences hooks_ unchecked, so call it only when they are set, as quick() does.
std::optional<HttpReply> BackendRoutes::admin(const HttpRequest& req) const {
  // Even with the hooks on, only this machine may use them.
  if (!is_loopback(req.peer)) return text_reply(403, "Forbidden");
  const std::string path = parse_target(req.target).path;
  if (path == "/admin/requests" && req.method == "GET")
    return json_reply({200, OJson{{"requests", hooks_->requests.load()}}});
  if (path == "/admin/fault" && req.method == "POST") {
    const auto setting = parse_fault_request(req.body);
    // A setting that cannot be read leaves the current fault in place.
    if (!setting) return json_reply({400, OJson::parse(FAULT_REQUEST_HELP)});
    hooks_->fault.set(*setting);
    return json_reply({200, OJson{{"mode", fault_mode_name(setting->mode)}}});
  }
  return text_reply(404, "Not Found");
}

}  // namespace services
