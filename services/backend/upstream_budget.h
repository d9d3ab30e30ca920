// What the backend may ask of its upstream, and who pays for it. Each client
// (an IPv4 address or IPv6 /64) has a token bucket of lookups; all calls
// together keep to a global pace, and calls waiting for their turn go in
// order of their client's allowance left, so one that floods waits behind one
// that asks little; an upstream 429 (or 503 naming a time) pauses every call
// for its Retry-After instead of being asked again at once. A request names
// its client with a CallerScope on its thread. Safe to share by threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace services {

struct UpstreamLimits {
  double rate = 50;                          // upstream calls per second, all clients together; 0: no pace
  double client_burst = 600;                 // lookups one client may spend at once
  double client_rate = 10;                   // lookups per second a client's allowance grows back by
  std::chrono::milliseconds max_wait{5000};  // the longest a call waits for its turn
  std::chrono::seconds max_pause{300};       // the longest pause an upstream may impose
  std::chrono::seconds default_pause{5};     // after a 429 that names no time
};

// Why a request's upstream calls were refused, for its answer.
struct UpstreamRefusal {
  int status = 503;  // 429: the client's allowance is spent; 503: no turn in time, or the upstream asked for a pause
  std::chrono::seconds retry_after{1};
};

// A Retry-After value (seconds, or an HTTP date, compared with now) as a
// wait; nullopt when it is neither.
std::optional<std::chrono::seconds> parse_retry_after(const std::string& text,
                                                      std::chrono::system_clock::time_point now);

class UpstreamBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UpstreamBudget(UpstreamLimits limits);
  ~UpstreamBudget();
  UpstreamBudget(const UpstreamBudget&) = delete;
  UpstreamBudget& operator=(const UpstreamBudget&) = delete;

  // Before each upstream call: charges the caller's client one lookup and
  // waits for a turn in the global pace. A thread without a caller pays
  // nothing and goes first. Throws UpstreamError, the refusal noted for the
  // caller, when the allowance is spent, no turn comes within max_wait, or
  // the upstream has asked for a pause.
  void before_call();

  // After each upstream answer: a 429, or a 503 with Retry-After, pauses
  // every call for the time it names (within 1 s and max_pause).
  void after_reply(int status, const std::string& retry_after);

  struct Caller;  // one request's side of the budget, held by its CallerScope

 private:
  friend class CallerScope;
  struct Client {
    double tokens;
    Clock::time_point at;  // when tokens was last brought up to date
    std::size_t users = 0;
  };
  struct Waiter {
    const Client* client;  // nullptr: no caller
    std::uint64_t seq;
  };

  Client* enter(const std::string& key);
  void leave(Client* client);
  double allowance(const Client& c, Clock::time_point now) const;
  void charge(Caller* caller, Clock::time_point now);
  void wait_turn(std::unique_lock<std::mutex>& lock, Caller* caller);
  const Waiter* first_in_line(Clock::time_point now) const;
  [[noreturn]] void refuse(Caller* caller, UpstreamRefusal refusal, const char* why);

  const UpstreamLimits limits_;
  const double burst_;  // the global pace's own burst
  std::mutex mu_;
  std::condition_variable turn_;
  std::unordered_map<std::string, Client> clients_;
  double tokens_;
  Clock::time_point refilled_;
  Clock::time_point paused_until_{};
  std::vector<const Waiter*> waiters_;
  std::uint64_t next_seq_ = 0;
};

// Names the client that upstream calls made on this thread (and on threads
// given work through carry_caller) are charged to, until it ends.
class CallerScope {
 public:
  CallerScope(UpstreamBudget& budget, const std::string& client);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

  // Sets n lookups aside at once for a request that needs about that many
  // (an address batch's uncached addresses): its calls draw on them first
  // and may then take the allowance below zero to finish. nullopt when
  // granted; a refusal takes nothing. More than a full allowance passes only
  // when the allowance is full.
  std::optional<UpstreamRefusal> admit(std::size_t n);

  // Why one of this request's calls was refused, if one was.
  std::optional<UpstreamRefusal> refusal() const;

 private:
  UpstreamBudget& budget_;
  std::unique_ptr<UpstreamBudget::Caller> caller_;
  UpstreamBudget::Caller* outer_;
};

// work, wrapped to charge its upstream calls, on whatever thread runs it, to
// the caller of this thread; it must end before that caller's scope does.
std::function<void()> carry_caller(std::function<void()> work);

}  // namespace services
