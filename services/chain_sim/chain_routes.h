// The simulated chain's HTTP face: the Esplora REST endpoints under /api, a
// transaction page under /tx/, and the loopback-only admin interface.
// Handlers run on the server's worker threads; the Chain does the locking.
#pragma once

#include "services/chain_sim/chain.h"
#include "services/common/fault.h"

namespace httplib {
class Server;
}

namespace services {

// Every public route; the address and script-hash families come from
// add_script_routes.
void add_chain_routes(httplib::Server& svr, Chain& chain);
void add_script_routes(httplib::Server& svr, Chain& chain);
void add_chain_admin_routes(httplib::Server& svr, Chain& chain);

}  // namespace services
