/*
 * Shares upstream answers between backends through Redis, with a marker key that lets one backend
 * fetch while others wait. A caller looks for an answer, claims the fetch if there is none, and
 * then stores the result or releases the marker; one that finds the marker taken polls for the
 * answer instead. The key's form decides what its value must look like, and whatever is read back
 * is checked against that form. Any Redis trouble comes out as "no answer" or "fetch alone", never
 * as an exception from here.
 */
#include "services/backend/shared_answers.h"

#include <algorithm>
#include <thread>

#include "services/backend/upstream.h"

namespace services {

namespace {

// Keys change form with this prefix when what is stored does: backends of
// another version never read each other's values.
const char* const kPrefix = "tv1:";

// No answer worth sharing comes near this (a kept history of 400 pages of
// small transactions does); a larger one stays local.
constexpr std::size_t kMaxValue = 8 << 20;

// How often a backend waiting for another's fetch looks for its answer.
constexpr auto kPoll = std::chrono::milliseconds(10);

// What the upstream answer under a key is, from the key's own form.
enum class Form { None, Summary, List, Txs, TxHex };

// Keys that match no form are neither stored, looked up nor claimed.
Form form_of(const std::string& key) {
  auto ends_with = [&](const std::string& tail) {
    return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (key.rfind("history:/address/", 0) == 0) return Form::Txs;
  if (key.rfind("/address/", 0) == 0) {
    if (ends_with("/utxo")) return Form::List;
    if (ends_with("/txs")) return Form::Txs;
    // "/address/" is 9 characters long, so the search starts at the address itself: a further
    // slash means some other route.
    if (key.find('/', 9) == std::string::npos) return Form::Summary;
    return Form::None;
  }
  // 72 characters in all: "/tx/", a 64-character id and "/hex".
  if (key.size() == 4 + 64 + 4 && key.rfind("/tx/", 0) == 0 && ends_with("/hex")) return Form::TxHex;
  return Form::None;
}

std::string tx_list_text(const TxList& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i].json;
  }
  return out + "]";
}

// Digits only, and at most 18 of them, since a 64-bit integer holds any 18-digit number and
// std::stoll then cannot overflow.
std::optional<std::int64_t> count_of(const std::string& text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::nullopt;
  return std::stoll(text);
}

// PTTL answers -2 for a missing key and -1 for one without expiry; these and an error reply all
// count as no time left.
std::chrono::milliseconds ms_left(const RedisValue& pttl) {
  return std::chrono::milliseconds(pttl.kind == RedisValue::Kind::Integer ? pttl.integer : -1);
}

}  // namespace

std::string shared_answer_key(const std::string& key) { return kPrefix + std::string("answer:") + key; }
std::string shared_marker_key(const std::string& key) { return kPrefix + std::string("fetching:") + key; }

SharedAnswers::SharedAnswers(RedisLink& link, std::chrono::milliseconds fetch_bound)
    : link_(link), fetch_bound_(fetch_bound) {}

std::string SharedAnswers::encode(const std::string& key, const KeptValue& value) {
  // "<key>\n<form>\n<payload>": the key is stored inside its value and
  // checked when read back.
  std::string out = key + "\n";
  // Counts 5 and 0 under key K are stored as "K\nS\n5 0".
  if (const auto* s = std::get_if<AddressSummary>(&value))
    return out + "S\n" + std::to_string(s->chain) + " " + std::to_string(s->mempool);
  if (const auto* t = std::get_if<std::string>(&value)) return out + "T\n" + *t;
  return out + "L\n" + tx_list_text(std::get<TxList>(value));
}

// The inverse of encode(), but strict: the stored key, the kind letter and the payload must all
// fit the key asked for. Anything else, including an UpstreamError thrown by a payload reader,
// gives nullopt, so a bad value looks like a missing one.
std::optional<KeptValue> SharedAnswers::decode(const std::string& key, const std::string& text) {
  const Form form = form_of(key);
  if (form == Form::None || text.size() > kMaxValue) return std::nullopt;
  // The size test comes first: it covers the key, two newlines and the kind letter, so the
  // indexing after it stays in range.
  if (text.size() < key.size() + 3 || text.compare(0, key.size(), key) != 0 || text[key.size()] != '\n' ||
      text[key.size() + 2] != '\n')
    return std::nullopt;
  const char kind = text[key.size() + 1];
  const std::string payload = text.substr(key.size() + 3);
  try {
    switch (form) {
      case Form::Summary: {
        const std::size_t space = payload.find(' ');
        if (kind != 'S' || space == std::string::npos) return std::nullopt;
        const auto chain = count_of(payload.substr(0, space));
        const auto mempool = count_of(payload.substr(space + 1));
        if (!chain || !mempool) return std::nullopt;
        return AddressSummary{*chain, *mempool};
      }
      case Form::List: {
        if (kind != 'T') return std::nullopt;
        std::string list = read_list(payload);
        if (list != payload) return std::nullopt;  // we only ever store it compact
        return list;
      }
      case Form::Txs:
        if (kind != 'L') return std::nullopt;
        return read_tx_list(payload);
      case Form::TxHex: {
        if (kind != 'T') return std::nullopt;
        std::string hex = verified_tx_hex(payload, key.substr(4, 64));
        if (hex.empty() || hex != payload) return std::nullopt;
        return hex;
      }
      case Form::None: break;
    }
  } catch (const UpstreamError&) {
  }
  return std::nullopt;
}

std::optional<SharedAnswers::Found> SharedAnswers::find(const std::string& key) {
  if (form_of(key) == Form::None) return std::nullopt;
  const std::string k = shared_answer_key(key);
  // One byte past the bound tells a value that is too large.
  auto replies = link_.run({{"GETRANGE", k, "0", std::to_string(kMaxValue)}, {"PTTL", k}});
  // GETRANGE gives an empty text for a missing key, not nil, hence the test for empty.
  if (!replies || (*replies)[0].kind != RedisValue::Kind::Text || (*replies)[0].text.empty()) return std::nullopt;
  const auto left = ms_left((*replies)[1]);
  // The two commands are not atomic: the key may expire between them, and the value is then
  // dropped.
  if (left.count() <= 0) return std::nullopt;
  auto value = decode(key, (*replies)[0].text);
  if (!value) return std::nullopt;
  return Found{std::move(*value), left};
}

// One flag per key, in the order given. nullopt means Redis could not be asked, which is not the
// same as all false.
std::optional<std::vector<bool>> SharedAnswers::holds(const std::vector<std::string>& keys) {
  std::vector<RedisCommand> commands;
  for (const auto& key : keys) commands.push_back({"EXISTS", shared_answer_key(key)});
  if (commands.empty()) return std::vector<bool>{};
  auto replies = link_.run(commands);
  if (!replies) return std::nullopt;
  std::vector<bool> out;
  for (const auto& r : *replies) out.push_back(r.kind == RedisValue::Kind::Integer && r.integer > 0);
  return out;
}

// Stores the answer if it has a form, time to live and a fitting size; the marker goes either way
// when ours is true, so that waiters are not held up by an answer that was not stored.
void SharedAnswers::store(const std::string& key, const KeptValue& value, std::chrono::milliseconds ttl,
                          bool ours) {
  std::vector<RedisCommand> commands;
  if (form_of(key) != Form::None && ttl.count() > 0) {
    std::string text = encode(key, value);
    if (text.size() <= kMaxValue)
      commands.push_back({"SET", shared_answer_key(key), std::move(text), "PX", std::to_string(ttl.count())});
  }
  // Sent after the SET, so the marker stands until the answer is in place.
  if (ours) commands.push_back({"DEL", shared_marker_key(key)});
  if (!commands.empty()) link_.run(commands);
}

// NX sets the marker only if it is absent, so of several backends asking at once one gets Ours and
// the others a nil reply, Theirs. The expiry frees the key if the claiming backend dies before it
// removes the marker.
SharedAnswers::Claim SharedAnswers::claim(const std::string& key) {
  if (form_of(key) == Form::None) return Claim::Alone;
  auto r = link_.one({"SET", shared_marker_key(key), "1", "NX", "PX", std::to_string(fetch_bound_.count())});
  if (!r || r->kind == RedisValue::Kind::Error) return Claim::Alone;
  return r->kind == RedisValue::Kind::Nil ? Claim::Theirs : Claim::Ours;
}

// Ends a claim without an answer; waiters see the marker gone at their next poll.
void SharedAnswers::release(const std::string& key) { link_.one({"DEL", shared_marker_key(key)}); }

// Blocks the calling thread, polling until the answer appears, the marker goes or time runs out.
// On nullopt the caller has no answer and must do without one.
std::optional<SharedAnswers::Found> SharedAnswers::await(const std::string& key,
                                                         std::chrono::steady_clock::time_point deadline) {
  // Waiting past fetch_bound_ is pointless, as a marker set before the wait began has expired by
  // then.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + fetch_bound_);
  const std::string k = shared_answer_key(key);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
    auto replies = link_.run(
        {{"GETRANGE", k, "0", std::to_string(kMaxValue)}, {"PTTL", k}, {"EXISTS", shared_marker_key(key)}});
    if (!replies) return std::nullopt;
    const RedisValue& text = (*replies)[0];
    if (text.kind == RedisValue::Kind::Text && !text.text.empty()) {
      const auto left = ms_left((*replies)[1]);
      auto value = decode(key, text.text);
      // An answer that is there but unusable ends the wait, since more polling would likely read
      // the same value.
      if (!value || left.count() <= 0) return std::nullopt;
      return Found{std::move(*value), left};
    }
    const RedisValue& marker = (*replies)[2];
    if (marker.kind != RedisValue::Kind::Integer || marker.integer == 0) return std::nullopt;
  }
  return std::nullopt;
}

void SharedAnswers::forget(const std::vector<std::string>& keys) {
  // DEL without a key is an error in Redis.
  if (keys.empty()) return;
  RedisCommand del{"DEL"};
  for (const auto& key : keys) del.push_back(shared_answer_key(key));
  link_.one(del);
}

}  // namespace services
