// The upstream budgets of several backends, kept in Redis so that together
// they hold each client to one allowance and the upstream to one pace: each
// decision is one Lua script, run atomically in one round trip on Redis's
// clock, over a token bucket per client, one bucket for the pace, and a
// pause key that an upstream 429 sets for its Retry-After. Every call goes
// through RedisLink: while Redis is down a decision says so at once, and the
// caller decides alone (UpstreamBudget, on its share of the limits). Safe to
// share by threads.
#pragma once

#include <chrono>
#include <string>

#include "services/backend/redis_link.h"

namespace services {

struct SharedDecision {
  enum class Kind {
    Granted,
    Refused,      // wait: until the client's allowance has grown back enough
    Wait,         // wait: until the pace's next token
    Paused,       // wait: what is left of a pause an upstream asked for
    Unavailable,  // Redis cannot decide: the caller decides alone
  };
  Kind kind = Kind::Unavailable;
  std::chrono::milliseconds wait{0};
};

class SharedBudget {
 public:
  explicit SharedBudget(RedisLink& link);

  // Takes n lookups from client's bucket (burst, growing back by rate a
  // second). For an admission (prepaying a request's lookups), more than the
  // bucket holds passes only when it is full; for a single charge, the
  // bucket may go down to floor (below zero for a request already
  // admitted). An admission is refused during a pause.
  enum class Take { Admit, Charge };
  SharedDecision take(Take how, const std::string& client, double n, double floor, double burst, double rate);

  // Gives back n lookups to client's bucket (a call that was not made).
  void give_back(const std::string& client, double n);

  // One upstream call's turn in a pace of rate calls a second (bursts of up
  // to a tenth of a second's worth): Granted, Wait or Paused.
  SharedDecision turn(double rate);

  // Every backend holds its upstream calls for pause.
  void pause(std::chrono::milliseconds pause);

 private:
  SharedDecision eval(const std::string& script, const std::string& sha, const RedisCommand& keys_and_args);
  RedisLink& link_;
};

}  // namespace services
