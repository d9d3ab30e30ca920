// A switch that makes a service misbehave on purpose (answer 500, stall,
// answer with a body that is not JSON, or refuse a number of requests with
// 429 and Retry-After as a rate-limited service does), so tests can drive
// the wallet's fallback and waiting paths. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace services {

enum class FaultMode { None, Error500, Stall, Garbage, RateLimit };

// "none", "500", "stall", "garbage", "429" -> the mode; nullopt for anything else.
std::optional<FaultMode> parse_fault_mode(const std::string& text);
std::string fault_mode_name(FaultMode mode);

// A mode and, for RateLimit, how many requests are refused and the
// Retry-After (seconds) each refusal carries.
struct FaultSetting {
  FaultMode mode = FaultMode::None;
  unsigned count = 1;
  unsigned retry_after = 1;
};

// The body of POST /admin/fault: {"mode": ..., "count": N, "retry_after": S},
// the last two optional (1 and 1), count 1..1000000, retry_after 0..86400.
// nullopt for anything else.
std::optional<FaultSetting> parse_fault_request(const std::string& body);

// What /admin/fault answers when the body is refused.
inline constexpr const char* FAULT_REQUEST_HELP =
    R"x({"error": "mode must be none, 500, stall, garbage or 429 (with optional count and retry_after)"})x";

class FaultSwitch {
 public:
  explicit FaultSwitch(std::chrono::seconds stall_limit = std::chrono::seconds(60)) : stall_limit_(stall_limit) {}

  FaultMode mode() const;

  // Changes the mode and releases any request stalled under the old one.
  void set(FaultMode mode);
  void set(const FaultSetting& setting);

  // Under RateLimit: uses up one refusal and returns its Retry-After; the
  // mode goes back to None with the last one. nullopt when no refusal is
  // left (another request took the last).
  std::optional<unsigned> take_refusal();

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
  unsigned refusals_left_ = 0;
  unsigned retry_after_ = 1;
  bool stopping_ = false;
  const std::chrono::seconds stall_limit_;
};

}  // namespace services
