// The wallet backend's HTTP surface: "/wallet/api/?action=..." mapped onto
// Backend, with each route's body bound and JSON limits, and each request's
// upstream calls charged to its client; and, only when test hooks are
// switched on, the admin paths that tests use (a fault switch for the public
// paths and a request counter). A production backend has no "/admin/" at
// all. Safe to share by threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "services/backend/backend.h"
#include "services/backend/http_request.h"
#include "services/common/fault.h"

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

  // Answers at once, without waiting on anything, what needs no upstream:
  // unknown paths and methods, the admin paths, a fault mode other than
  // stall, and an address batch the cache answers whole (Backend::
  // cached_addresses). nullopt: call route().
  std::optional<HttpReply> quick(const HttpRequest& req) const;

  // Answers a public request, its upstream calls charged to the client the
  // request came from; may wait on the upstream (or a stall). Refusals
  // (Backend) carry Retry-After.
  HttpReply route(const HttpRequest& req) const;

  // The most body a request to target may carry: a broadcast's transaction,
  // or a few KiB for everything else (an address batch of 100 fits).
  static std::size_t body_limit(const std::string& method, const std::string& target);

 private:
  std::optional<HttpReply> admin(const HttpRequest& req) const;
  // The answer a fault mode gives at once, if any.
  static std::optional<HttpReply> fault(TestHooks& hooks);

  const Backend& backend_;
  TestHooks* hooks_;
};

// A backend reply as HTTP: its JSON body (moved), with Retry-After when it names a wait.
HttpReply json_reply(Reply reply);

}  // namespace services
