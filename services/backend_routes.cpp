/*
 * Turns HTTP requests into backend calls in two steps. quick() settles what needs no waiting and
 * returns nullopt for the rest, which then goes to route(); route() does not check the path again,
 * so it relies on quick() having run first. With hooks set, the fault mode is read in both steps,
 * and admin() changes it for the requests that follow.
 */
#include "services/backend_routes.h"

#include "services/server_kit.h"

namespace services {

namespace {

bool is_api_path(const std::string& path) { return path == "/wallet/api/" || path == "/wallet/api"; }

}  // namespace

HttpReply json_reply(const Reply& reply) {
  HttpReply r;
  r.status = reply.status;
  r.content_type = "application/json";
  // Compact output. With the replace handler, a stray byte in a text from elsewhere becomes a
  // replacement character; the default handler would throw and lose the whole reply.
  r.body = reply.body.dump(-1, ' ', false, OJson::error_handler_t::replace);
  return r;
}

std::optional<HttpReply> BackendRoutes::quick(const HttpRequest& req) const {
  const Target t = parse_target(req.target);
  if (hooks_ && t.path.rfind("/admin/", 0) == 0) return admin(req);
  if (!is_api_path(t.path)) return text_reply(404, "Not Found");
  if (req.method != "GET" && req.method != "POST") {
    HttpReply r = text_reply(405, "Method Not Allowed");
    r.headers.emplace_back("Allow", "GET, POST");
    return r;
  }
  if (!hooks_) return std::nullopt;
  // Counted after the path and method checks, so admin calls and requests refused with 404 or 405
  // do not show in the count.
  ++hooks_->requests;
  switch (hooks_->fault.mode()) {
    case FaultMode::None:
    case FaultMode::Stall:  // waits on a worker, not here
      return std::nullopt;
    case FaultMode::Error500: return text_reply(500, "Internal Server Error");
    case FaultMode::Garbage: {
      HttpReply r = text_reply(200, "<html>\x01 not json {");
      r.content_type = "application/json";
      return r;
    }
  }
  return std::nullopt;
}

HttpReply BackendRoutes::route(const HttpRequest& req) const {
  // The mode is read afresh here, so a stall switched on after quick() passed the request still
  // holds it.
  if (hooks_ && hooks_->fault.mode() == FaultMode::Stall) {
    hooks_->fault.stall();
    return text_reply(503, "Service Unavailable");
  }
  const Target t = parse_target(req.target);
  auto param = [&](const char* name) {
    auto it = t.params.find(name);
    return it == t.params.end() ? std::string() : it->second;
  };
  const std::string action = param("action");
  const bool post = req.method == "POST";
  if (action == "addresses" && post) return json_reply(backend_.addresses(req.body));
  if (action == "broadcast" && post) return json_reply(backend_.broadcast(req.body));
  if (action == "fees") return json_reply(backend_.fees());
  if (action == "tx" && !post) return json_reply(backend_.tx(param("txid")));
  // Reached only with the wrong method, since the right one returned above; an unknown action
  // falls through to 400.
  if (action == "addresses" || action == "broadcast")
    return json_reply({405, OJson{{"error", "esta acción se pide con POST"}}});
  if (action == "tx") return json_reply({405, OJson{{"error", "esta acción se pide con GET"}}});
  return json_reply({400, OJson{{"error", "acción desconocida"}}});
}

// Uses hooks_ unchecked: quick() calls it only when hooks are set.
std::optional<HttpReply> BackendRoutes::admin(const HttpRequest& req) const {
  // Even with the hooks on, only this machine may use them.
  if (!is_loopback(req.peer)) return text_reply(403, "Forbidden");
  const std::string path = parse_target(req.target).path;
  if (path == "/admin/requests" && req.method == "GET")
    return json_reply({200, OJson{{"requests", hooks_->requests.load()}}});
  if (path == "/admin/fault" && req.method == "POST") {
    // Parsing without exceptions yields a discarded value for bad JSON, which is no object, so
    // mode stays empty and the current fault is left as it was.
    auto body = OJson::parse(req.body, nullptr, false);
    std::optional<FaultMode> mode;
    if (body.is_object() && body.contains("mode") && body["mode"].is_string())
      mode = parse_fault_mode(body["mode"].get<std::string>());
    if (!mode) return json_reply({400, OJson{{"error", "mode must be none, 500, stall or garbage"}}});
    hooks_->fault.set(*mode);
    return json_reply({200, OJson{{"mode", fault_mode_name(*mode)}}});
  }
  return text_reply(404, "Not Found");
}

}  // namespace services
