/*
 * Keeps the counts that bound one refresh, each changed under a mutex. A Slot blocks until a place
 * is free, while waits, prepared connections and lanes are refused at once and the caller has to
 * do without.
 */
#include "wallet_core/remote/refresh_scope.h"

#include <algorithm>

namespace wallet {

bool WaitBudget::take(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  if (wait > left_) return false;
  left_ -= wait;
  return true;
}

std::chrono::milliseconds WaitBudget::left() const {
  std::lock_guard lock(mu_);
  return left_;
}

RefreshScope::Slot::Slot(RefreshScope& scope) : scope_(scope) {
  std::unique_lock lock(scope_.mu_);
  scope_.freed_.wait(lock, [this] { return scope_.in_flight_ < scope_.in_flight_bound_; });
  ++scope_.in_flight_;
  scope_.most_in_flight_ = std::max(scope_.most_in_flight_, scope_.in_flight_);
}

RefreshScope::Slot::~Slot() {
  {
    std::lock_guard lock(scope_.mu_);
    --scope_.in_flight_;
  }
  // Notified after the lock is released, so the thread woken does not run into a held mutex; one
  // place freed lets one waiter in.
  scope_.freed_.notify_one();
}

RefreshScope::Prepared RefreshScope::Prepared::take(RefreshScope& scope) {
  std::lock_guard lock(scope.mu_);
  if (scope.prepared_ >= PREPARED) return Prepared(nullptr);
  ++scope.prepared_;
  return Prepared(&scope);
}

void RefreshScope::Prepared::reset() {
  // Makes a second reset, or the destructor after one, give nothing back twice.
  if (!scope_) return;
  std::lock_guard lock(scope_->mu_);
  --scope_->prepared_;
  scope_ = nullptr;
}

bool RefreshScope::take_lane() {
  std::lock_guard lock(mu_);
  if (lanes_ >= EXTRA_LANES) return false;
  ++lanes_;
  return true;
}

void RefreshScope::end_lane() {
  std::lock_guard lock(mu_);
  --lanes_;
}

std::size_t RefreshScope::most_in_flight() const {
  std::lock_guard lock(mu_);
  return most_in_flight_;
}

}  // namespace wallet
