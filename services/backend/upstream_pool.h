// A bounded set of kept-alive upstream connections shared by every request:
// the upstream sees a few steady connections instead of one per request and
// worker, and a burst waits here for its turn instead of piling up there.
// acquire() may be called from any thread; a Lease belongs to one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "services/backend/upstream.h"

namespace services {

class UpstreamPool {
 public:
  // Exclusive use of one connection, given back when the lease ends.
  class Lease {
   public:
    Lease(UpstreamPool& pool, std::unique_ptr<UpstreamSession> session) : pool_(&pool), session_(std::move(session)) {}
    ~Lease() {
      if (session_) pool_->give_back(std::move(session_));
    }
    Lease(Lease&& other) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    UpstreamSession* operator->() { return session_.get(); }

   private:
    UpstreamPool* pool_;
    std::unique_ptr<UpstreamSession> session_;
  };

  // At most max_connections (at least one) connections to up, which must
  // outlive the pool.
  UpstreamPool(const Upstream& up, std::size_t max_connections);

  // A free connection, opened on first use, after the upstream's budget (if
  // any) has granted the call. Waits at most the upstream's time-out for one,
  // then throws UpstreamError. Call it for each upstream call and hold no
  // lease while waiting on anything else.
  Lease acquire();

  // The budget every call is charged to and paced by, if any.
  UpstreamBudget* budget() const { return up_.budget; }

 private:
  void give_back(std::unique_ptr<UpstreamSession> session);

  const Upstream& up_;
  const std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<UpstreamSession>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace services
