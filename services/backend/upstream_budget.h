// What the backend may ask of its upstream, and who pays for it. Each client
// (an IPv4 address or IPv6 /64) has a token bucket of lookups; all calls
// together keep to a global pace, and calls waiting for their turn go in
// order of their client's allowance left, so one that floods waits behind one
// that asks little, and a call that cannot get a turn in time is refused at
// once rather than held. The pace adapts: an upstream 429 halves it and
// pauses every call for its Retry-After (within a bound of tens of seconds),
// and it grows back a step at a time while no 429 comes.
//
// A request names its client with a CallerScope on its thread; the scope
// also bounds the bytes of upstream answers the request may hold, and stops
// all of the request's calls at once when one of them fails. Safe to share
// by threads.
//
// Given a SharedBudget (Redis), several backends share it all: the client
// buckets, the pace's tokens and the pause live in Redis, one script per
// decision, and an upstream 429 seen by one backend pauses every one. The
// order of calls waiting for a turn stays each backend's own. While Redis
// cannot decide, each backend decides alone on its share of the limits (each
// divided by the number of backends), so that together they still keep to
// them; only the calls made at once stay those of the whole pace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace services {

class SharedBudget;

struct UpstreamLimits {
  double rate = 50;                          // upstream calls per second, all clients together; 0: no pace
  double client_burst = 600;                 // lookups one client may spend at once
  double client_rate = 10;                   // lookups per second a client's allowance grows back by
  std::chrono::milliseconds max_wait{5000};  // the longest a call waits for its turn
  std::chrono::seconds max_pause{30};        // the longest pause an upstream may impose
  std::chrono::seconds default_pause{5};     // after a 429 that names no time
  // After a 429 halved the pace, it grows back by recover_share of rate each
  // recover_every without another.
  std::chrono::milliseconds recover_every{10000};
  double recover_share = 0.02;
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

  // shared: nullptr, or the Redis behind the budgets (it must outlive this),
  // shared by `instances` backends in all.
  explicit UpstreamBudget(UpstreamLimits limits, SharedBudget* shared = nullptr, std::size_t instances = 1);
  ~UpstreamBudget();
  UpstreamBudget(const UpstreamBudget&) = delete;
  UpstreamBudget& operator=(const UpstreamBudget&) = delete;

  // Before each upstream call: charges the caller's client one lookup and
  // waits for a turn in the global pace. A thread without a caller pays
  // nothing and goes first. Throws UpstreamError, the refusal noted for the
  // caller, when the allowance is spent, no turn can come within max_wait,
  // or the upstream has asked for a pause; CallAbandoned once the caller's
  // request has given up.
  void before_call();

  // After each upstream answer: a 429, or a 503 with Retry-After, pauses
  // every call for the time it names (within 1 s and max_pause); a 429 also
  // halves the pace, once for each pause.
  void after_reply(int status, const std::string& retry_after);

  // As each piece of an upstream answer arrives: counts n bytes against the
  // caller's bound. Ok to read on; TooLarge once the bound is passed (the
  // request then gives up); Abandoned when it already has.
  enum class Bytes { Ok, TooLarge, Abandoned };
  Bytes take_bytes(std::size_t n);

  // False once the request this thread works for has given up.
  bool wanted() const;

  // Upstream calls per second allowed now (the configured rate, or less after
  // a 429); 0 when calls are not paced.
  double pace() const;

  struct Caller;  // one request's side of the budget, held by its CallerScope

 private:
  friend class CallerScope;
  friend void give_up_request();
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
  bool charge(Caller* caller, Clock::time_point now);  // true: drawn from what admit() set aside
  void refill_locked(Clock::time_point now);
  // The most calls made at once, from the pace (mutex held).
  double burst_locked() const;
  void wait_turn(std::unique_lock<std::mutex>& lock, Caller* caller);
  bool goes_before(const Waiter* a, const Waiter* b, Clock::time_point now) const;
  void give_up(Caller* caller);
  // A pause another backend's upstream 429 set, as if this one had seen it.
  void note_pause_locked(Clock::time_point now, std::chrono::milliseconds left);
  // The client's charge for one call, decided in Redis: true when charged
  // there; throws the refusal; false when Redis cannot decide.
  bool charge_shared(std::unique_lock<std::mutex>& lock, Caller* caller);
  // What Redis charged a client, kept in its own record too (mutex held):
  // calls waiting here go in order of what their clients spent, and should
  // Redis fail, this backend goes on from what they have spent.
  void spent_locally(Client& c, double n);
  [[noreturn]] void refuse(Caller* caller, UpstreamRefusal refusal, const char* why);

  const UpstreamLimits full_;    // what all backends together keep to
  const UpstreamLimits limits_;  // what this one keeps to alone
  SharedBudget* const shared_;
  const double instances_;
  mutable std::mutex mu_;
  std::condition_variable turn_;
  std::unordered_map<std::string, Client> clients_;
  double pace_;  // calls per second now
  double tokens_;
  Clock::time_point refilled_;
  Clock::time_point raised_;  // when the pace last grew back, or the pause that lowered it ends
  Clock::time_point paused_until_{};
  std::vector<const Waiter*> waiters_;
  std::uint64_t next_seq_ = 0;
};

// Names the client that upstream calls made on this thread (and on threads
// given work through carry_caller) are charged to, and bounds the upstream
// answer bytes they may bring, until it ends.
class CallerScope {
 public:
  CallerScope(UpstreamBudget& budget, const std::string& client,
              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

  // Charges n lookups at once for work that needs about that many (an
  // address batch's uncached addresses, then its pages), whether or not it
  // ends up making them all, so that a client cannot have a batch admitted
  // again and again by letting it fail: its calls draw on them first and may
  // then take the allowance below zero to finish. nullopt when granted; a
  // refusal takes nothing. More than a full allowance passes only when the
  // allowance is full.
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

// Stops every upstream call of the request this thread works for: calls
// waiting for a turn and reads in progress end (with CallAbandoned), and no
// new one starts. For a request that has failed and wants nothing more.
void give_up_request();

}  // namespace services
