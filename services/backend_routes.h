// The wallet backend's HTTP surface: "/wallet/api/?action=..." mapped onto
// Backend, and, only when test hooks are switched on, the admin paths that
// tests use (a fault switch for the public paths and a request counter).
// A production backend has no "/admin/" at all. Safe to share by threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "services/backend.h"
#include "services/fault.h"
#include "services/http_request.h"

namespace services {

// What tests may steer and observe in a running backend.
struct TestHooks {
  explicit TestHooks(std::chrono::seconds stall_limit = std::chrono::seconds(60)) : fault(stall_limit) {}
  FaultSwitch fault;
  std::atomic<std::uint64_t> requests{0};  // public requests received so far
};

class BackendRoutes {
 public:
  // hooks: nullptr in production. Both must outlive the routes.
  BackendRoutes(const Backend& backend, TestHooks* hooks) : backend_(backend), hooks_(hooks) {}

  // Answers at once what needs no upstream: unknown paths and methods, the
  // admin paths, and a fault mode other than stall. nullopt: call route().
  std::optional<HttpReply> quick(const HttpRequest& req) const;

  // Answers a public request; may wait on the upstream (or a stall).
  HttpReply route(const HttpRequest& req) const;

 private:
  std::optional<HttpReply> admin(const HttpRequest& req) const;

  const Backend& backend_;
  TestHooks* hooks_;
};

// A backend reply as HTTP: its JSON body, invalid UTF-8 replaced.
HttpReply json_reply(const Reply& reply);

}  // namespace services
