/*
 * Translates between mode names and modes, and guards the current mode with one mutex. stall()
 * sleeps on the condition variable that set() and shutdown() notify once they have changed the
 * state.
 */
#include "services/fault.h"

namespace services {

std::optional<FaultMode> parse_fault_mode(const std::string& text) {
  if (text == "none") return FaultMode::None;
  if (text == "500") return FaultMode::Error500;
  if (text == "stall") return FaultMode::Stall;
  if (text == "garbage") return FaultMode::Garbage;
  return std::nullopt;
}

std::string fault_mode_name(FaultMode mode) {
  switch (mode) {
    case FaultMode::None: return "none";
    case FaultMode::Error500: return "500";
    case FaultMode::Stall: return "stall";
    case FaultMode::Garbage: return "garbage";
  }
  return "none";
}

FaultMode FaultSwitch::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void FaultSwitch::set(FaultMode mode) {
  {
    std::lock_guard lock(mu_);
    mode_ = mode;
  }
  cv_.notify_all();
}

void FaultSwitch::stall() {
  std::unique_lock lock(mu_);
  // The lock is released during the wait, which lets set() in. The condition is tested again after
  // a wake-up, so a spurious one does not end the stall.
  cv_.wait_for(lock, stall_limit_, [this] { return stopping_ || mode_ != FaultMode::Stall; });
}

void FaultSwitch::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

}  // namespace services
