// The simulated chain's server on cpp-httplib: its limits, the loopback-only
// admin guard, the fault switch's HTTP side, and a serve loop that prints the
// chosen port and stops cleanly on SIGTERM or SIGINT.
// serve() must be called from the main thread before any other thread starts.
#pragma once

#include <cstddef>
#include <string>

#include "services/common/fault.h"
#include "services/common/server_kit.h"

namespace httplib {
class Server;
}

namespace services {

// Limits every service applies: body size, worker count, socket time-outs.
// Also answers unknown paths and escaped exceptions with a short text.
void apply_limits(httplib::Server& svr, std::size_t max_body);

// Installs the pre-routing guard: "/admin/..." answers 403 unless the peer is
// on loopback; paths under public_prefix obey the fault switch and are
// counted. GET /admin/requests answers {"requests": <count so far>}, so tests
// and benchmarks can see how many calls a client made.
void install_guard(httplib::Server& svr, FaultSwitch& fault, const std::string& public_prefix);

// POST /admin/fault {"mode": "none"|"500"|"stall"|"garbage"|"429"}, with
// "count" and "retry_after" for "429" (parse_fault_request).
void add_fault_route(httplib::Server& svr, FaultSwitch& fault);

// Binds svr to host:port (0: any free port) with a deep listen queue: the
// library's own holds 5 connections, and a burst beyond that (a backend
// opening its upstream connections at once) waits a second for each dropped
// SYN to be sent again. Returns the port, or -1.
int bind_deep(httplib::Server& svr, const std::string& host, int port);

// Binds to flags.host:flags.port (bind_deep), prints "PORT <n>" on standard output, and
// serves until SIGTERM or SIGINT, releasing stalled requests before it stops.
// Returns the process exit code.
int serve(httplib::Server& svr, const ServerFlags& flags, FaultSwitch& fault, const std::string& name);

}  // namespace services
