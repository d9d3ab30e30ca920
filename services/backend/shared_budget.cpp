/*
 * Keeps token buckets as Redis hashes, with the tokens left and the time they were last counted,
 * and refills them by arithmetic when they are next read. take() and turn() pass their numbers to
 * eval(), which runs a script by its digest and maps the reply to a SharedDecision. pause() writes
 * the key that turn() and an admission check first; a charge ignores it, so a request already
 * admitted can go on.
 */
#include "services/backend/shared_budget.h"

#include <cmath>
#include <cstdio>

#include <openssl/sha.h>

namespace services {

namespace {

const char* const kPace = "tv1:pace";
const char* const kPause = "tv1:pause";
std::string bucket_key(const std::string& client) { return "tv1:allowance:" + client; }

// Both scripts answer {code, milliseconds}: 0 granted, 1 refused (the
// allowance), 2 wait (the pace), 3 paused. Time is Redis's own, in
// microseconds, so that every backend reads one clock.
const char* const kTakeScript = R"lua(
local p = redis.call('PTTL', KEYS[2])
if ARGV[1] == 'admit' and p > 0 then return {3, p} end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000000 + tonumber(t[2])
local n, floor, burst, rate = tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4]), tonumber(ARGV[5])
local b = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens, at = tonumber(b[1]), tonumber(b[2])
if tokens == nil or at == nil then tokens, at = burst, now end
if now > at then tokens = math.min(burst, tokens + (now - at) * rate / 1000000) end
if ARGV[1] == 'admit' then
  if tokens < n and tokens < burst then
    return {1, math.ceil((math.min(n, burst) - tokens) / rate * 1000)}
  end
elseif tokens - n < floor then
  return {1, math.ceil((floor + n - tokens) / rate * 1000)}
end
tokens = tokens - n
redis.call('HSET', KEYS[1], 'tokens', tostring(tokens), 'at', tostring(now))
redis.call('PEXPIRE', KEYS[1], math.ceil((burst - tokens) / rate * 1000) + 1000)
return {0, 0}
)lua";

// The bucket holds a tenth of a second's calls but at least one, or a slow pace could never grant.
// At rate 50 the cap is 5, and with 0.5 tokens left the answer is a wait of 0.5 / 50 * 1000 = 10
// ms. A wait reserves nothing: the caller has to ask again.
const char* const kTurnScript = R"lua(
local p = redis.call('PTTL', KEYS[2])
if p > 0 then return {3, p} end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000000 + tonumber(t[2])
local rate = tonumber(ARGV[1])
local cap = math.max(1, rate / 10)
local b = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens, at = tonumber(b[1]), tonumber(b[2])
if tokens == nil or at == nil then tokens, at = cap, now end
if now > at then tokens = math.min(cap, tokens + (now - at) * rate / 1000000) end
local code, wait = 0, 0
if tokens >= 1 then tokens = tokens - 1 else code, wait = 2, math.ceil((1 - tokens) / rate * 1000) end
redis.call('HSET', KEYS[1], 'tokens', tostring(tokens), 'at', tostring(now))
redis.call('PEXPIRE', KEYS[1], 60000)
return {code, wait}
)lua";

// EVALSHA names a script by the SHA-1 of its exact text in hex, so the digest must come from the
// same string that EVAL would send.
std::string sha1_hex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  char hex[3];
  for (unsigned char c : digest) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

const std::string& take_sha() {
  static const std::string sha = sha1_hex(kTakeScript);
  return sha;
}
const std::string& turn_sha() {
  static const std::string sha = sha1_hex(kTurnScript);
  return sha;
}

// Fixed notation with six decimals, which the scripts read back with tonumber: 1.0 / 60 goes out
// as 0.016667.
std::string number(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%.6f", v);
  return out;
}

}  // namespace

SharedBudget::SharedBudget(RedisLink& link) : link_(link) {}

// rest starts with the number of keys, then the keys, then the arguments, an order EVALSHA and
// EVAL share.
SharedDecision SharedBudget::eval(const std::string& script, const std::string& sha, const RedisCommand& rest) {
  RedisCommand command{"EVALSHA", sha};
  command.insert(command.end(), rest.begin(), rest.end());
  auto reply = link_.one(command);
  // A Redis that restarted has forgotten the script: it is sent whole once.
  if (reply && reply->kind == RedisValue::Kind::Error && reply->text.rfind("NOSCRIPT", 0) == 0) {
    // Only the first two words change. EVAL also caches the script, so later calls by digest find
    // it again.
    command[0] = "EVAL";
    command[1] = script;
    reply = link_.one(command);
  }
  // No reply, an error or any other shape gives the default decision, Unavailable.
  if (!reply || reply->kind != RedisValue::Kind::Array || reply->items.size() != 2 ||
      reply->items[0].kind != RedisValue::Kind::Integer || reply->items[1].kind != RedisValue::Kind::Integer)
    return {};
  const long long code = reply->items[0].integer;
  const auto wait = std::chrono::milliseconds(std::max(0LL, reply->items[1].integer));
  switch (code) {
    case 0: return {SharedDecision::Kind::Granted, wait};
    case 1: return {SharedDecision::Kind::Refused, wait};
    case 2: return {SharedDecision::Kind::Wait, wait};
    case 3: return {SharedDecision::Kind::Paused, wait};
    default: return {};
  }
}

// Admitting 10 with 4 tokens left, burst 100 and rate 10 is refused with a wait of (10 - 4) / 10 *
// 1000 = 600 ms, and a refusal writes nothing. Admitting 150 from a full bucket of 100 leaves -50,
// which must grow back before the next admission.
SharedDecision SharedBudget::take(Take how, const std::string& client, double n, double floor, double burst,
                                  double rate) {
  // The script divides by the rate, so one that is not positive becomes one token a minute.
  return eval(kTakeScript, take_sha(),
              {"2", bucket_key(client), kPause, how == Take::Admit ? "admit" : "charge", number(n), number(floor),
               number(burst), number(rate > 0 ? rate : 1.0 / 60)});
}

void SharedBudget::give_back(const std::string& client, double n) {
  // The increment is atomic without a script. If the bucket has expired, this leaves tokens
  // without a time, which the next take reads as a full bucket.
  link_.one({"HINCRBYFLOAT", bucket_key(client), "tokens", number(n)});
}

SharedDecision SharedBudget::turn(double rate) {
  return eval(kTurnScript, turn_sha(), {"2", kPace, kPause, number(rate)});
}

void SharedBudget::pause(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return;
  // A shorter pause never cuts a longer one short.
  const auto r = link_.one({"PTTL", kPause});
  // PTTL is negative when no pause is set, so the new one is then written.
  if (r && r->kind == RedisValue::Kind::Integer && r->integer >= pause.count()) return;
  link_.one({"SET", kPause, "1", "PX", std::to_string(pause.count())});
}

}  // namespace services
