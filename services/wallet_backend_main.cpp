// wallet_backend: the wallet backend service. Serves /wallet/api/ with
// "?action=addresses", "?action=fees" and "?action=broadcast" on top of an
// Esplora upstream, plus POST /admin/fault on loopback for tests.
#include <iostream>

#include <httplib.h>

#include "services/backend.h"
#include "services/server_kit.h"

namespace {

// 100 addresses of at most 90 characters, or one standard-size transaction
// in hex, fit well under this.
constexpr std::size_t kMaxBody = 1 << 20;

// Writes compact JSON with UTF-8 left unescaped. Invalid UTF-8 becomes the replacement character;
// the default handler would throw instead.
void answer(httplib::Response& res, const services::Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(-1, ' ', false, services::OJson::error_handler_t::replace), "application/json");
}

void route(const services::Backend& backend, const httplib::Request& req, httplib::Response& res) {
  // A missing parameter reads as empty text and so ends in the 400 at the bottom.
  const std::string action = req.get_param_value("action");
  bool post = req.method == "POST";
  if (action == "addresses" && post) return answer(res, backend.addresses(req.body));
  if (action == "fees") return answer(res, backend.fees());
  if (action == "broadcast" && post) return answer(res, backend.broadcast(req.body));
  // Reached for these two actions only when the method was not POST: GET with action=addresses
  // gets 405, while an unknown action gets 400. Fees are served for either method.
  if (action == "addresses" || action == "broadcast")
    return answer(res, {405, services::OJson{{"error", "esta acción se pide con POST"}}});
  answer(res, {400, services::OJson{{"error", "acción desconocida"}}});
}

}  // namespace

int main(int argc, char** argv) {
  services::ServerFlags flags;
  services::BackendConfig config;
  try {
    flags = services::parse_flags(argc, argv, {"upstream", "upstream-timeout", "upstream-ca", "workers"});
    // count() is asked first because operator[] would insert an empty value and replace the
    // default with it.
    if (flags.extra.count("upstream")) config.upstream = flags.extra["upstream"];
    if (flags.extra.count("upstream-timeout"))
      config.upstream_timeout = std::chrono::seconds(std::stoi(flags.extra["upstream-timeout"]));
    if (flags.extra.count("upstream-ca")) config.ca_file = flags.extra["upstream-ca"];
    // Clamped to 1..32, so 0 becomes 1 and 100 becomes 32. Text that is no number throws and ends
    // in the usage message.
    if (flags.extra.count("workers")) config.workers = std::max(1, std::min(32, std::stoi(flags.extra["workers"])));
  } catch (const std::exception& e) {
    std::cerr << "wallet_backend: " << e.what() << "\n"
              << "usage: wallet_backend [--host 127.0.0.1] [--port 0] [--upstream http://127.0.0.1:18380/api]\n"
              << "                      [--upstream-timeout 10] [--upstream-ca FILE] [--workers 6]\n";
    return 2;
  }
  try {
    // Declared before the server so that it outlives it: the handler below keeps a reference to
    // the backend, which its requests share.
    const services::Backend backend(config);
    services::FaultSwitch fault;
    httplib::Server svr;
    services::apply_limits(svr, kMaxBody);
    services::install_guard(svr, fault, "/wallet/api");
    services::add_fault_route(svr, fault);
    auto handler = [&backend](const httplib::Request& req, httplib::Response& res) { route(backend, req, res); };
    // The path is matched in full, so the form without the trailing slash needs its own
    // registration.
    for (const char* path : {"/wallet/api/", "/wallet/api"}) {
      svr.Get(path, handler);
      svr.Post(path, handler);
    }
    return services::serve(svr, flags, fault, "wallet_backend");
  } catch (const std::exception& e) {
    // The flags were accepted by this point, so the error is printed without the usage text.
    std::cerr << "wallet_backend: " << e.what() << "\n";
    return 2;
  }
}
