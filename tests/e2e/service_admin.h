// Calls to the local services' loopback admin interfaces (fund, mine, fault
// switch, request counts), shared by the end-to-end tests, the fault tests
// and the benchmarks. Calling thread only; each call is one connection.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "e2e/service_process.h"

namespace service_admin {

// The wallet's JSON type (Json), named here without the wallet core:
// the service tests use these calls too.
using Json = nlohmann::ordered_json;

// POST of body to path; the answer's JSON. Throws std::runtime_error when
// there is no answer or its status is not 200.
inline Json post(const ServiceProcess& svc, const std::string& path, const Json& body) {
  httplib::Client cli("127.0.0.1", svc.port());
  cli.set_read_timeout(30, 0);
  auto res = cli.Post(path, body.dump(), "application/json");
  if (!res) throw std::runtime_error(path + ": no answer");
  if (res->status != 200) throw std::runtime_error(path + ": " + res->body);
  return Json::parse(res->body);
}

inline Json get(const ServiceProcess& svc, const std::string& path) {
  httplib::Client cli("127.0.0.1", svc.port());
  cli.set_read_timeout(30, 0);
  auto res = cli.Get(path);
  if (!res) throw std::runtime_error(path + ": no answer");
  if (res->status != 200) throw std::runtime_error(path + ": " + res->body);
  return Json::parse(res->body);
}

// Pays value satoshis to address on the simulated chain; returns the txid.
inline std::string pay(const ServiceProcess& chain, const std::string& address, std::int64_t value, bool confirmed) {
  return post(chain, "/admin/pay", {{"address", address}, {"value", value}, {"confirmed", confirmed}})["txid"];
}

// Confirms the chain's mempool in a new block; returns the block.
inline Json mine(const ServiceProcess& chain) { return post(chain, "/admin/mine", Json::object()); }

// Sets a service's fault mode: "none", "500", "stall", "garbage" or "429" (one
// refusal with Retry-After: 1; post() to /admin/fault sets more).
inline void fault(const ServiceProcess& svc, const std::string& mode) { post(svc, "/admin/fault", {{"mode", mode}}); }

// Requests the service has answered on its public paths so far.
inline std::uint64_t requests(const ServiceProcess& svc) {
  return get(svc, "/admin/requests")["requests"].get<std::uint64_t>();
}

}  // namespace service_admin
