#include "services/backend/upstream_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "services/backend/shared_budget.h"
#include "services/backend/upstream.h"

namespace services {

struct UpstreamBudget::Caller {
  UpstreamBudget* budget = nullptr;
  Client* client = nullptr;
  std::string name;  // the client's
  std::size_t max_bytes = 0;
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> given_up{false};
  // The rest is guarded by the budget's mutex.
  double prepaid = 0;     // lookups set aside by admit() and not yet used
  bool admitted = false;  // may take the allowance below zero to finish
  std::optional<UpstreamRefusal> refusal;
};

namespace {

using std::chrono::duration;
using std::chrono::seconds;

thread_local UpstreamBudget::Caller* t_caller = nullptr;

// Clients remembered at most; past it, idle ones with a full allowance are
// forgotten, and if none is, new ones share one allowance.
constexpr std::size_t kMaxClients = 1 << 16;
const char* const kShared = "*";

// A waiter that is not first in line looks again this often, in case the
// order changed without anyone leaving the line.
constexpr auto kRecheck = std::chrono::milliseconds(10);

// The pace is never lowered below this share of the configured rate.
constexpr double kLowestShare = 1.0 / 32;

seconds whole_seconds(double s) {
  if (!(s < 86400)) return seconds(86400);
  return seconds(std::max<long long>(1, static_cast<long long>(std::ceil(s))));
}

double seconds_between(UpstreamBudget::Clock::time_point from, UpstreamBudget::Clock::time_point to) {
  return to > from ? duration<double>(to - from).count() : 0.0;
}

}  // namespace

std::optional<seconds> parse_retry_after(const std::string& text, std::chrono::system_clock::time_point now) {
  std::size_t start = 0, end = text.size();
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  const std::string value = text.substr(start, end - start);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
    return value.size() > 9 ? seconds(999999999) : seconds(std::stoll(value));
  // An HTTP date, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm tm{};
  const char* rest = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
  if (at <= now) return seconds(0);
  return std::chrono::ceil<seconds>(at - now);
}

namespace {

// One backend's share of limits kept by `instances` together.
UpstreamLimits share_of(UpstreamLimits limits, std::size_t instances) {
  const double n = static_cast<double>(std::max<std::size_t>(1, instances));
  limits.rate /= n;
  limits.client_burst /= n;
  limits.client_rate /= n;
  return limits;
}

seconds whole_seconds(std::chrono::milliseconds ms) { return whole_seconds(static_cast<double>(ms.count()) / 1000); }

}  // namespace

UpstreamBudget::UpstreamBudget(UpstreamLimits limits, SharedBudget* shared, std::size_t instances)
    : full_(limits),
      limits_(shared ? share_of(limits, instances) : limits),
      shared_(shared),
      instances_(shared ? static_cast<double>(std::max<std::size_t>(1, instances)) : 1.0),
      pace_(limits_.rate),
      tokens_(std::max(1.0, full_.rate / 10)),
      refilled_(Clock::now()),
      raised_(refilled_) {}

UpstreamBudget::~UpstreamBudget() = default;

double UpstreamBudget::allowance(const Client& c, Clock::time_point now) const {
  return std::min(limits_.client_burst, c.tokens + seconds_between(c.at, now) * limits_.client_rate);
}

UpstreamBudget::Client* UpstreamBudget::enter(const std::string& key) {
  const auto now = Clock::now();
  auto it = clients_.find(key);
  if (it == clients_.end()) {
    if (clients_.size() >= kMaxClients) {
      for (auto c = clients_.begin(); c != clients_.end();) {
        if (c->second.users == 0 && allowance(c->second, now) >= limits_.client_burst)
          c = clients_.erase(c);
        else
          ++c;
      }
    }
    const std::string& name = clients_.size() < kMaxClients ? key : std::string(kShared);
    it = clients_.try_emplace(name, Client{limits_.client_burst, now}).first;
  }
  ++it->second.users;
  return &it->second;
}

void UpstreamBudget::leave(Client* client) { --client->users; }

void UpstreamBudget::refuse(Caller* caller, UpstreamRefusal refusal, const char* why) {
  if (caller && !caller->refusal) caller->refusal = refusal;
  throw UpstreamError(why);
}

bool UpstreamBudget::charge(Caller* caller, Clock::time_point now) {
  Client& c = *caller->client;
  c.tokens = allowance(c, now);
  c.at = now;
  if (caller->prepaid >= 1) {
    caller->prepaid -= 1;
    return true;
  }
  const double floor = caller->admitted ? -limits_.client_burst : 0;
  if (c.tokens - 1 < floor) {
    const double rate = limits_.client_rate > 0 ? limits_.client_rate : 1.0 / 60;
    refuse(caller, {429, whole_seconds((floor + 1 - c.tokens) / rate)}, "client's upstream allowance spent");
  }
  c.tokens -= 1;
  return false;
}

double UpstreamBudget::burst_locked() const {
  // Calls made at once: a tenth of the whole pace's second. While Redis
  // cannot decide, each backend keeps to its share of the pace, but an
  // honest refresh still goes out at once instead of over a second; the
  // upstream sees at most this many at once from each backend.
  return std::max(1.0, pace_ * instances_ / 10);
}

void UpstreamBudget::refill_locked(Clock::time_point now) {
  // The pace grows back a step for each quiet interval since the last.
  if (pace_ < limits_.rate && now > raised_) {
    const auto steps = static_cast<double>((now - raised_) / limits_.recover_every);
    if (steps >= 1) {
      pace_ = std::min(limits_.rate, pace_ + steps * limits_.rate * limits_.recover_share);
      raised_ += std::chrono::duration_cast<Clock::duration>(limits_.recover_every * static_cast<long long>(steps));
    }
  }
  tokens_ = std::min(burst_locked(), tokens_ + seconds_between(refilled_, now) * pace_);
  refilled_ = now;
}

// a's call has its turn before b's: its client has more allowance left (no
// client at all counts as the most), or as much and a came first.
bool UpstreamBudget::goes_before(const Waiter* a, const Waiter* b, Clock::time_point now) const {
  const double inf = std::numeric_limits<double>::infinity();
  const double aa = a->client ? allowance(*a->client, now) : inf;
  const double ab = b->client ? allowance(*b->client, now) : inf;
  return aa > ab || (aa == ab && a->seq < b->seq);
}

void UpstreamBudget::wait_turn(std::unique_lock<std::mutex>& lock, Caller* caller) {
  const Waiter me{caller ? caller->client : nullptr, next_seq_++};
  waiters_.push_back(&me);
  struct LeaveLine {
    UpstreamBudget& b;
    const Waiter* w;
    ~LeaveLine() {
      b.waiters_.erase(std::find(b.waiters_.begin(), b.waiters_.end(), w));
      b.turn_.notify_all();
    }
  } leave_line{*this, &me};
  const auto deadline = Clock::now() + limits_.max_wait;
  for (;;) {
    const auto now = Clock::now();
    if (caller && caller->given_up) throw CallAbandoned("request given up");
    if (now < paused_until_)
      refuse(caller, {503, whole_seconds(seconds_between(now, paused_until_))}, "upstream asked for a pause");
    refill_locked(now);
    std::size_t ahead = 0;
    for (const Waiter* w : waiters_) ahead += w != &me && goes_before(w, &me, now);
    if (ahead == 0 && shared_) {
      // First in this backend's line: the turn is the shared pace's.
      const double rate = pace_ * instances_;
      lock.unlock();
      const SharedDecision d = shared_->turn(rate);
      lock.lock();
      const auto then = Clock::now();
      if (d.kind == SharedDecision::Kind::Granted) return;
      if (d.kind == SharedDecision::Kind::Paused) {
        note_pause_locked(then, d.wait);
        refuse(caller, {503, whole_seconds(d.wait)}, "upstream asked for a pause");
      }
      if (d.kind == SharedDecision::Kind::Wait) {
        if (then + d.wait > deadline) refuse(caller, {503, whole_seconds(d.wait)}, "no turn for an upstream call in time");
        turn_.wait_until(lock, then + d.wait);
        continue;
      }
      // Redis cannot decide: this backend's own share of the pace.
    }
    if (ahead == 0 && tokens_ >= 1) {
      tokens_ -= 1;
      return;
    }
    // The line ahead keeps its order at best: when even then no turn comes in
    // time, the call is refused now rather than holding its thread.
    const double wait_s = (static_cast<double>(ahead) + 1 - tokens_) / pace_;
    const auto turn_at = now + std::chrono::duration_cast<Clock::duration>(duration<double>(wait_s));
    if (turn_at > deadline) refuse(caller, {503, whole_seconds(wait_s)}, "no turn for an upstream call in time");
    const auto next_token =
        now + std::chrono::duration_cast<Clock::duration>(duration<double>(std::max(0.0, 1 - tokens_) / pace_));
    turn_.wait_until(lock, std::min(deadline, ahead > 0 ? now + kRecheck : next_token));
  }
}

void UpstreamBudget::before_call() {
  Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  if (caller && caller->given_up) throw CallAbandoned("request given up");
  std::unique_lock lock(mu_);
  const auto now = Clock::now();
  if (now < paused_until_)
    refuse(caller, {503, whole_seconds(seconds_between(now, paused_until_))}, "upstream asked for a pause");
  bool prepaid = false, charged_shared = false;
  if (caller) {
    if (caller->prepaid >= 1) {
      caller->prepaid -= 1;
      prepaid = true;
    } else {
      charged_shared = charge_shared(lock, caller);
      if (!charged_shared) prepaid = charge(caller, Clock::now());
    }
  }
  if (limits_.rate <= 0) return;
  try {
    wait_turn(lock, caller);
  } catch (...) {
    // The call is not made: the client gets back what it paid for it.
    if (prepaid) {
      caller->prepaid += 1;
    } else if (charged_shared) {
      caller->client->tokens += 1;
      lock.unlock();
      shared_->give_back(caller->name, 1);
    } else if (caller) {
      caller->client->tokens += 1;
    }
    throw;
  }
}

bool UpstreamBudget::charge_shared(std::unique_lock<std::mutex>& lock, Caller* caller) {
  if (!shared_) return false;
  const double floor = caller->admitted ? -full_.client_burst : 0;
  lock.unlock();
  const SharedDecision d =
      shared_->take(SharedBudget::Take::Charge, caller->name, 1, floor, full_.client_burst, full_.client_rate);
  lock.lock();
  if (d.kind == SharedDecision::Kind::Refused)
    refuse(caller, {429, whole_seconds(d.wait)}, "client's upstream allowance spent");
  if (d.kind != SharedDecision::Kind::Granted) return false;
  spent_locally(*caller->client, 1);
  return true;
}

void UpstreamBudget::spent_locally(Client& c, double n) {
  const auto now = Clock::now();
  c.tokens = allowance(c, now) - n;
  c.at = now;
}

void UpstreamBudget::note_pause_locked(Clock::time_point now, std::chrono::milliseconds left) {
  const auto until = now + left;
  if (until <= paused_until_) return;
  if (now >= paused_until_ && limits_.rate > 0) {
    refill_locked(now);
    pace_ = std::max(limits_.rate * kLowestShare, pace_ / 2);
    tokens_ = std::min(tokens_, burst_locked());
  }
  paused_until_ = until;
  raised_ = std::max(raised_, paused_until_);
  turn_.notify_all();
}

void UpstreamBudget::after_reply(int status, const std::string& retry_after) {
  if (status != 429 && status != 503) return;
  // A bare 503 is any failure of the upstream's own; only a 429 says it is
  // being asked too much even when it names no time.
  std::optional<seconds> named = parse_retry_after(retry_after, std::chrono::system_clock::now());
  if (!named && status != 429) return;
  const seconds pause = std::clamp(named.value_or(limits_.default_pause), seconds(1), limits_.max_pause);
  if (shared_) shared_->pause(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  // Calls already under way when the first 429 came answer 429 as well:
  // the pace is halved once for each pause, not once for each of them.
  if (status == 429 && now >= paused_until_ && limits_.rate > 0) {
    refill_locked(now);
    pace_ = std::max(limits_.rate * kLowestShare, pace_ / 2);
    tokens_ = std::min(tokens_, burst_locked());
  }
  paused_until_ = std::max(paused_until_, now + pause);
  if (status == 429) raised_ = std::max(raised_, paused_until_);
  turn_.notify_all();
  Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  if (caller && !caller->refusal) caller->refusal = UpstreamRefusal{503, pause};
}

UpstreamBudget::Bytes UpstreamBudget::take_bytes(std::size_t n) {
  Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  if (!caller) return Bytes::Ok;
  if (caller->given_up) return Bytes::Abandoned;
  if ((caller->bytes += n) <= caller->max_bytes) return Bytes::Ok;
  give_up(caller);
  return Bytes::TooLarge;
}

bool UpstreamBudget::wanted() const {
  const Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  return !caller || !caller->given_up;
}

double UpstreamBudget::pace() const {
  std::lock_guard lock(mu_);
  return limits_.rate > 0 ? pace_ : 0;
}

void UpstreamBudget::give_up(Caller* caller) {
  caller->given_up = true;
  std::lock_guard lock(mu_);  // a waiter sees the flag before it sleeps again
  turn_.notify_all();
}

CallerScope::CallerScope(UpstreamBudget& budget, const std::string& client, std::size_t max_bytes)
    : budget_(budget), caller_(std::make_unique<UpstreamBudget::Caller>()), outer_(t_caller) {
  std::lock_guard lock(budget_.mu_);
  caller_->budget = &budget_;
  caller_->client = budget_.enter(client);
  caller_->name = client;
  caller_->max_bytes = max_bytes;
  t_caller = caller_.get();
}

CallerScope::~CallerScope() {
  t_caller = outer_;
  std::lock_guard lock(budget_.mu_);
  budget_.leave(caller_->client);
}

std::optional<UpstreamRefusal> CallerScope::admit(std::size_t n) {
  if (n > 0 && budget_.shared_) {
    const UpstreamLimits& full = budget_.full_;
    const SharedDecision d = budget_.shared_->take(SharedBudget::Take::Admit, caller_->name, static_cast<double>(n), 0,
                                                   full.client_burst, full.client_rate);
    std::lock_guard lock(budget_.mu_);
    switch (d.kind) {
      case SharedDecision::Kind::Granted:
        budget_.spent_locally(*caller_->client, static_cast<double>(n));
        caller_->prepaid += static_cast<double>(n);
        caller_->admitted = true;
        return std::nullopt;
      case SharedDecision::Kind::Refused: return UpstreamRefusal{429, whole_seconds(d.wait)};
      case SharedDecision::Kind::Paused:
        budget_.note_pause_locked(UpstreamBudget::Clock::now(), d.wait);
        return UpstreamRefusal{503, whole_seconds(d.wait)};
      case SharedDecision::Kind::Wait:
      case SharedDecision::Kind::Unavailable: break;  // decided here alone
    }
  }
  std::lock_guard lock(budget_.mu_);
  const auto now = UpstreamBudget::Clock::now();
  const UpstreamLimits& limits = budget_.limits_;
  if (n > 0) {
    if (now < budget_.paused_until_)
      return UpstreamRefusal{503, whole_seconds(seconds_between(now, budget_.paused_until_))};
    UpstreamBudget::Client& c = *caller_->client;
    c.tokens = budget_.allowance(c, now);
    c.at = now;
    const double need = static_cast<double>(n);
    if (c.tokens < need && c.tokens < limits.client_burst) {
      const double rate = limits.client_rate > 0 ? limits.client_rate : 1.0 / 60;
      return UpstreamRefusal{429, whole_seconds((std::min(need, limits.client_burst) - c.tokens) / rate)};
    }
    c.tokens -= need;
  }
  caller_->prepaid += static_cast<double>(n);
  caller_->admitted = true;
  return std::nullopt;
}

std::optional<UpstreamRefusal> CallerScope::refusal() const {
  std::lock_guard lock(budget_.mu_);
  return caller_->refusal;
}

std::function<void()> carry_caller(std::function<void()> work) {
  return [caller = t_caller, work = std::move(work)] {
    UpstreamBudget::Caller* outer = t_caller;
    t_caller = caller;
    struct Restore {
      UpstreamBudget::Caller* outer;
      ~Restore() { t_caller = outer; }
    } restore{outer};
    work();
  };
}

void give_up_request() {
  if (t_caller) t_caller->budget->give_up(t_caller);
}

}  // namespace services
