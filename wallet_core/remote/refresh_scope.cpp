#include "wallet_core/remote/refresh_scope.h"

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
  scope_.freed_.wait(lock, [this] { return scope_.in_flight_ < scope_.explorer_bound_; });
  ++scope_.in_flight_;
}

RefreshScope::Slot::~Slot() {
  {
    std::lock_guard lock(scope_.mu_);
    --scope_.in_flight_;
  }
  scope_.freed_.notify_one();
}

}  // namespace wallet
