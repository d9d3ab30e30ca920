// Waiting out a service that limits requests: an answer of 429 or 503 is
// asked again after the wait its Retry-After names (a short backoff without
// one), within a bound shared by every request of one refresh. WaitBudget is
// safe to share by threads; patient_req is safe from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "wallet_core/json_text.h"
#include "wallet_core/services.h"

namespace wallet {

// The longest one refresh waits for services that limit requests, in all
// and for any one answer.
inline constexpr std::chrono::seconds MAX_RATE_WAIT{60};
inline constexpr std::chrono::seconds MAX_ONE_WAIT{30};

// What is left of a refresh's allowance for waiting.
class WaitBudget {
 public:
  explicit WaitBudget(std::chrono::milliseconds total = MAX_RATE_WAIT) : left_(total) {}
  WaitBudget(const WaitBudget&) = delete;
  WaitBudget& operator=(const WaitBudget&) = delete;

  // Takes wait from what is left; false, and nothing taken, when it does not fit.
  bool take(std::chrono::milliseconds wait);
  std::chrono::milliseconds left() const;

 private:
  mutable std::mutex mu_;
  std::chrono::milliseconds left_;
};

namespace detail {

// The wait a Retry-After value asks for: whole seconds, or an HTTP date
// compared with now (a date past is no wait). nullopt when empty or unreadable.
std::optional<std::chrono::milliseconds> retry_after_wait(const std::string& value,
                                                          std::chrono::system_clock::time_point now);

}  // namespace detail

// GET url as _req does, but an answer of 429 or 503 is waited out and asked
// again: for its Retry-After when it has one (at most MAX_ONE_WAIT), else for
// 1 s, 2 s, then 4 s; every wait comes from budget, and at most 8 tries are
// made. Throws RateLimited, saying the service is limiting requests, when a
// wait does not fit or the tries run out; otherwise what _req throws.
Json patient_req(const std::string& url, const Endpoints& ep, WaitBudget& budget);

}  // namespace wallet
