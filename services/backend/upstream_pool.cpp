#include "services/backend/upstream_pool.h"

#include <algorithm>

#include "services/backend/upstream_budget.h"

namespace services {

UpstreamPool::UpstreamPool(const Upstream& up, std::size_t max_connections)
    : up_(up), max_(std::max<std::size_t>(1, max_connections)) {}

UpstreamPool::Lease UpstreamPool::acquire() {
  // The turn in the upstream's pace comes before a connection, so that a
  // call waiting for it holds none that another could use.
  if (up_.budget) up_.budget->before_call();
  std::unique_lock lock(mu_);
  // Waits in short steps, to see a request that gave up meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + up_.timeout;
  while (idle_.empty() && opened_ >= max_) {
    if (up_.budget && !up_.budget->wanted()) throw CallAbandoned("request given up");
    if (std::chrono::steady_clock::now() >= deadline) throw UpstreamError("no upstream connection free in time");
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (!idle_.empty()) {
    auto session = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(session));
  }
  ++opened_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<UpstreamSession>(up_));
  } catch (...) {
    lock.lock();
    --opened_;
    cv_.notify_one();
    throw;
  }
}

void UpstreamPool::give_back(std::unique_ptr<UpstreamSession> session) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(session));
  }
  cv_.notify_one();
}

}  // namespace services
