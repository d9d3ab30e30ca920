#include "services/backend/upstream_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>

#include "services/backend/upstream.h"

namespace services {

struct UpstreamBudget::Caller {
  UpstreamBudget* budget = nullptr;
  Client* client = nullptr;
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

UpstreamBudget::UpstreamBudget(UpstreamLimits limits)
    : limits_(limits), burst_(std::max(1.0, limits.rate / 10)), tokens_(burst_), refilled_(Clock::now()) {}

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

void UpstreamBudget::charge(Caller* caller, Clock::time_point now) {
  Client& c = *caller->client;
  c.tokens = allowance(c, now);
  c.at = now;
  if (caller->prepaid >= 1) {
    caller->prepaid -= 1;
    return;
  }
  const double floor = caller->admitted ? -limits_.client_burst : 0;
  if (c.tokens - 1 < floor) {
    const double rate = limits_.client_rate > 0 ? limits_.client_rate : 1.0 / 60;
    refuse(caller, {429, whole_seconds((floor + 1 - c.tokens) / rate)}, "client's upstream allowance spent");
  }
  c.tokens -= 1;
}

const UpstreamBudget::Waiter* UpstreamBudget::first_in_line(Clock::time_point now) const {
  const Waiter* best = nullptr;
  double best_allowance = 0;
  for (const Waiter* w : waiters_) {
    const double a = w->client ? allowance(*w->client, now) : std::numeric_limits<double>::infinity();
    if (!best || a > best_allowance || (a == best_allowance && w->seq < best->seq)) {
      best = w;
      best_allowance = a;
    }
  }
  return best;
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
    tokens_ = std::min(burst_, tokens_ + seconds_between(refilled_, now) * limits_.rate);
    refilled_ = now;
    const bool turn_free = tokens_ >= 1;
    if (turn_free && first_in_line(now) == &me) {
      tokens_ -= 1;
      return;
    }
    if (now >= deadline) refuse(caller, {503, seconds(1)}, "no turn for an upstream call in time");
    const auto next_token =
        now + std::chrono::duration_cast<Clock::duration>(duration<double>((1 - tokens_) / limits_.rate));
    turn_.wait_until(lock, std::min(deadline, turn_free ? now + kRecheck : next_token));
  }
}

void UpstreamBudget::before_call() {
  Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  std::unique_lock lock(mu_);
  const auto now = Clock::now();
  if (now < paused_until_)
    refuse(caller, {503, whole_seconds(seconds_between(now, paused_until_))}, "upstream asked for a pause");
  if (caller) charge(caller, now);
  if (limits_.rate > 0) wait_turn(lock, caller);
}

void UpstreamBudget::after_reply(int status, const std::string& retry_after) {
  if (status != 429 && status != 503) return;
  // A bare 503 is any failure of the upstream's own; only a 429 says it is
  // being asked too much even when it names no time.
  std::optional<seconds> named = parse_retry_after(retry_after, std::chrono::system_clock::now());
  if (!named && status != 429) return;
  const seconds pause = std::clamp(named.value_or(limits_.default_pause), seconds(1), limits_.max_pause);
  std::lock_guard lock(mu_);
  paused_until_ = std::max(paused_until_, Clock::now() + pause);
  Caller* caller = t_caller && t_caller->budget == this ? t_caller : nullptr;
  if (caller && !caller->refusal) caller->refusal = UpstreamRefusal{503, pause};
}

CallerScope::CallerScope(UpstreamBudget& budget, const std::string& client)
    : budget_(budget), caller_(std::make_unique<UpstreamBudget::Caller>()), outer_(t_caller) {
  std::lock_guard lock(budget_.mu_);
  caller_->budget = &budget_;
  caller_->client = budget_.enter(client);
  t_caller = caller_.get();
}

CallerScope::~CallerScope() {
  t_caller = outer_;
  std::lock_guard lock(budget_.mu_);
  budget_.leave(caller_->client);
}

std::optional<UpstreamRefusal> CallerScope::admit(std::size_t n) {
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

}  // namespace services
