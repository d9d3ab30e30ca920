// A switch that makes a service misbehave on purpose (answer 500, stall, or
// answer with a body that is not JSON), so tests can drive the wallet's
// fallback paths. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace services {

enum class FaultMode { None, Error500, Stall, Garbage };

// "none", "500", "stall", "garbage" -> the mode; nullopt for anything else.
std::optional<FaultMode> parse_fault_mode(const std::string& text);
std::string fault_mode_name(FaultMode mode);

class FaultSwitch {
 public:
  explicit FaultSwitch(std::chrono::seconds stall_limit = std::chrono::seconds(60)) : stall_limit_(stall_limit) {}

  FaultMode mode() const;

  // Changes the mode and releases any request stalled under the old one.
  void set(FaultMode mode);

  // Blocks while the mode is Stall, at most the stall limit, and returns at
  // once when the mode changes or shutdown() is called: a stalled request must
  // never keep the server from stopping.
  void stall();

  // Releases every stalled request for good; later stalls return at once.
  void shutdown();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FaultMode mode_ = FaultMode::None;
  bool stopping_ = false;
  const std::chrono::seconds stall_limit_;
};

}  // namespace services
