/*
 * Reads fault settings from text and keeps the current one behind a mutex shared by the request
 * threads. set() stores a setting and wakes the threads blocked in stall(), while take_refusal()
 * counts a rate limit down and ends it by itself. State changes under the mutex, so a waiter
 * cannot miss one between its test and its sleep.
 */
#include "services/common/fault.h"

#include <nlohmann/json.hpp>

namespace services {

std::optional<FaultMode> parse_fault_mode(const std::string& text) {
  if (text == "none") return FaultMode::None;
  if (text == "500") return FaultMode::Error500;
  if (text == "stall") return FaultMode::Stall;
  if (text == "garbage") return FaultMode::Garbage;
  if (text == "429") return FaultMode::RateLimit;
  return std::nullopt;
}

std::string fault_mode_name(FaultMode mode) {
  switch (mode) {
    case FaultMode::None: return "none";
    case FaultMode::Error500: return "500";
    case FaultMode::Stall: return "stall";
    case FaultMode::Garbage: return "garbage";
    case FaultMode::RateLimit: return "429";
  }
  return "none";
}

std::optional<FaultSetting> parse_fault_request(const std::string& body) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is no object and
  // fails the next test.
  const auto v = nlohmann::json::parse(body, nullptr, false);
  if (!v.is_object() || !v.contains("mode") || !v["mode"].is_string()) return std::nullopt;
  FaultSetting s;
  const auto mode = parse_fault_mode(v["mode"].get<std::string>());
  if (!mode) return std::nullopt;
  s.mode = *mode;
  const auto whole = [&](const char* name, unsigned low, unsigned high, unsigned& into) {
    if (!v.contains(name)) return true;
    const auto& n = v[name];
    // A negative number or a fraction is not held as unsigned and is refused. Comparing in 64 bits
    // stops 4294967297 from being cut to 1 before the range test.
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() < low || n.get<std::uint64_t>() > high) return false;
    into = static_cast<unsigned>(n.get<std::uint64_t>());
    return true;
  };
  if (!whole("count", 1, 1'000'000, s.count) || !whole("retry_after", 0, 86'400, s.retry_after)) return std::nullopt;
  return s;
}

FaultMode FaultSwitch::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void FaultSwitch::set(FaultMode mode) { set(FaultSetting{mode}); }

void FaultSwitch::set(const FaultSetting& setting) {
  {
    std::lock_guard lock(mu_);
    mode_ = setting.mode;
    refusals_left_ = setting.mode == FaultMode::RateLimit ? setting.count : 0;
    retry_after_ = setting.retry_after;
  }
  cv_.notify_all();
}

std::optional<unsigned> FaultSwitch::take_refusal() {
  std::lock_guard lock(mu_);
  if (mode_ != FaultMode::RateLimit || refusals_left_ == 0) return std::nullopt;
  // With a count of 2, the first call leaves 1, the second leaves 0 and clears the mode, and a
  // third gets nullopt.
  if (--refusals_left_ == 0) mode_ = FaultMode::None;
  return retry_after_;
}

void FaultSwitch::stall() {
  std::unique_lock lock(mu_);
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
