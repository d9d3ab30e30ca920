/*
 * Admits and returns byte shares under one mutex, with used_large_ tracking the part of used_ held
 * by shares above large_.
 */
#include "services/backend/body_budget.h"

#include <algorithm>

namespace services {

std::optional<BodyBudget::Lease> BodyBudget::try_take(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // Written as a subtraction because used_ never exceeds total_, whereas used_ + bytes could wrap
  // around.
  if (bytes > total_ - used_) return std::nullopt;
  if (bytes > large_) {
    if (bytes > total_ / 2 - std::min(used_large_, total_ / 2)) return std::nullopt;
    used_large_ += bytes;
  }
  used_ += bytes;
  return std::optional<Lease>(std::in_place, *this, bytes);
}

std::size_t BodyBudget::in_use() const {
  std::lock_guard lock(mu_);
  return used_;
}

void BodyBudget::give_back(std::size_t bytes) noexcept {
  std::lock_guard lock(mu_);
  used_ -= bytes;
  if (bytes > large_) used_large_ -= bytes;
}

}  // namespace services
