// What the requests of one refresh share while they run together: whether
// the backend has failed (later requests of the refresh then go to the
// explorer at once, instead of costing each a failed request or a time-out),
// the allowance for waiting out rate limits, and a bound on explorer requests
// in flight, so that a public explorer sees a polite client. Safe to share by
// threads; one scope per refresh.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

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

// Explorer requests one refresh keeps in flight at most.
inline constexpr std::size_t EXPLORER_IN_FLIGHT = 16;

class RefreshScope {
 public:
  explicit RefreshScope(std::size_t explorer_in_flight = EXPLORER_IN_FLIGHT,
                        std::chrono::milliseconds wait_allowance = MAX_RATE_WAIT)
      : waits_(wait_allowance), explorer_bound_(explorer_in_flight == 0 ? 1 : explorer_in_flight) {}
  RefreshScope(const RefreshScope&) = delete;
  RefreshScope& operator=(const RefreshScope&) = delete;

  bool backend_failed() const { return backend_failed_.load(); }
  void mark_backend_failed() { backend_failed_ = true; }

  WaitBudget& waits() { return waits_; }

  // One explorer request's place among those in flight: blocks while the
  // bound is reached, and frees the place when it ends.
  class Slot {
   public:
    explicit Slot(RefreshScope& scope);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    RefreshScope& scope_;
  };

  std::size_t explorer_bound() const { return explorer_bound_; }

 private:
  std::atomic<bool> backend_failed_{false};
  WaitBudget waits_;
  const std::size_t explorer_bound_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::size_t in_flight_ = 0;
};

}  // namespace wallet
