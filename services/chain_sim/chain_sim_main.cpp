// chain_sim: a simulated Bitcoin chain in memory, served with the Esplora REST
// interface under /api, a transaction page under /tx/, and an admin interface
// under /admin/ (loopback only) to fund addresses, mine and inject faults.
#include <iostream>

#include <httplib.h>

#include "services/chain_sim/chain.h"
#include "services/chain_sim/chain_routes.h"
#include "services/chain_sim/chain_server.h"

namespace {

// A raw transaction of the largest standard size, in hex, fits well under this.
constexpr std::size_t kMaxBody = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  services::ServerFlags flags;
  try {
    flags = services::parse_flags(argc, argv, {});
  } catch (const std::exception& e) {
    std::cerr << "chain_sim: " << e.what() << "\nusage: chain_sim [--host 127.0.0.1] [--port 0]\n";
    return 2;
  }
  services::Chain chain;
  services::FaultSwitch fault;
  httplib::Server svr;
  services::apply_limits(svr, kMaxBody);
  services::install_guard(svr, fault, "/api/");
  services::add_fault_route(svr, fault);
  services::add_chain_routes(svr, chain);
  services::add_chain_admin_routes(svr, chain);
  return services::serve(svr, flags, fault, "chain_sim");
}
