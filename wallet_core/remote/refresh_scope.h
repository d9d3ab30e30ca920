// What the requests of one refresh share while they run together: whether
// the backend has failed (later requests of the refresh then go to the
// explorer at once, instead of costing each a failed request or a time-out),
// the allowance for waiting out rate limits, the budget for what the refresh
// keeps of the answers (kept_budget.h), and the bounds that hold whatever
// the services say: requests in flight (backend and explorer together, so
// that a public explorer sees a polite client and no answer can make the
// refresh open more), connections prepared ahead, and threads. Safe to share
// by threads; one scope per refresh.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "wallet_core/remote/kept_budget.h"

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

// Requests one refresh keeps in flight at most, backend and explorer
// together: each holds its connection from connecting to its answer's end.
inline constexpr std::size_t IN_FLIGHT = 16;
// Connections one refresh holds ready at most (connected, nothing sent),
// beyond those: the scan prepares the requests it may soon need.
inline constexpr std::size_t PREPARED = 12;
// Threads one refresh may add for reading explorer reports several at once,
// beyond the threads of its scan.
inline constexpr std::size_t EXTRA_LANES = IN_FLIGHT - 1;

class RefreshScope {
 public:
  explicit RefreshScope(std::size_t in_flight = IN_FLIGHT, std::chrono::milliseconds wait_allowance = MAX_RATE_WAIT,
                        std::size_t kept = MAX_KEPT)
      : waits_(wait_allowance),
        kept_(std::make_shared<KeptBudget>(kept)),
        in_flight_bound_(in_flight == 0 ? 1 : in_flight) {}
  RefreshScope(const RefreshScope&) = delete;
  RefreshScope& operator=(const RefreshScope&) = delete;

  bool backend_failed() const { return backend_failed_.load(); }
  void mark_backend_failed() { backend_failed_ = true; }

  WaitBudget& waits() { return waits_; }
  // The budget for what the refresh keeps, shared with the charges on it.
  const std::shared_ptr<KeptBudget>& kept() { return kept_; }

  // One request's place among those in flight: blocks while the bound is
  // reached, and frees the place when it ends.
  class Slot {
   public:
    explicit Slot(RefreshScope& scope);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    RefreshScope& scope_;
  };

  // A place for a connection prepared ahead, while one is free: held until
  // the request is sent (it then takes a Slot) or given up.
  class Prepared {
   public:
    // Empty when PREPARED connections are held already.
    static Prepared take(RefreshScope& scope);
    Prepared(Prepared&& o) noexcept : scope_(o.scope_) { o.scope_ = nullptr; }
    Prepared& operator=(Prepared&&) = delete;
    ~Prepared() { reset(); }
    explicit operator bool() const { return scope_ != nullptr; }
    void reset();

   private:
    explicit Prepared(RefreshScope* scope) : scope_(scope) {}
    RefreshScope* scope_;
  };

  // One more thread for reading explorer reports: true (and taken) while
  // fewer than EXTRA_LANES are running; end_lane gives it back.
  bool take_lane();
  void end_lane();

  std::size_t in_flight_bound() const { return in_flight_bound_; }
  // The most requests that were in flight at once so far.
  std::size_t most_in_flight() const;

 private:
  std::atomic<bool> backend_failed_{false};
  WaitBudget waits_;
  std::shared_ptr<KeptBudget> kept_;
  const std::size_t in_flight_bound_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t in_flight_ = 0, most_in_flight_ = 0;
  std::size_t prepared_ = 0;
  std::size_t lanes_ = 0;
};

}  // namespace wallet
