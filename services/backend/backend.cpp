#include "services/backend/backend.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <variant>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"
#include "services/backend/address_report.h"
#include "services/backend/bounded_json.h"
#include "services/backend/peer_address.h"
#include "services/backend/tx_addresses.h"

namespace services {

namespace {

// A signed transaction larger than this cannot be relayed anyway.
constexpr std::size_t kMaxTxHex = 2 * 400000;

// The most an answer from the cache alone may carry on an I/O thread; a
// larger one is assembled by a worker.
constexpr std::size_t kMaxQuickAnswer = 1 << 20;

// Fee estimates are a handful of numbers.
constexpr JsonLimits kFeeLimits{4, 64};

// A refused long history may ask again once another has had time to finish.
constexpr std::chrono::seconds kLongHistoryRetry{10};

const char* const kUpstreamDown = "el servicio de la cadena no está disponible";

Reply bad_request(const std::string& why) { return {400, OJson{{"error", why}}}; }
Reply upstream_failed() { return {502, OJson{{"error", kUpstreamDown}}}; }

Reply refused(const UpstreamRefusal& r) {
  Reply reply(r.status, OJson{{"error", r.status == 429 ? "demasiadas consultas seguidas; vuelve a intentarlo más tarde"
                                                        : "el servicio de la cadena está saturado; vuelve a intentarlo "
                                                          "más tarde"}});
  reply.retry_after = r.retry_after;
  return reply;
}

// A failed action's answer: the refusal that stopped one of its calls, if
// one did; otherwise the upstream failed.
Reply failed(const CallerScope& caller) {
  if (auto refusal = caller.refusal()) return refused(*refusal);
  return upstream_failed();
}

// The upstream does not know the transaction asked for.
struct TxUnknown : std::runtime_error {
  TxUnknown() : std::runtime_error("unknown transaction") {}
};

bool is_lower_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string trimmed(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

UpstreamReply get_2xx(UpstreamPool& pool, const std::string& path) {
  UpstreamReply reply = pool.acquire()->get_text(path);
  if (reply.status < 200 || reply.status > 299)
    throw UpstreamError("upstream answered status " + std::to_string(reply.status));
  return reply;
}

// An address batch as asked: each distinct address as the request wrote it
// (the answer's names) and in the form the upstream and the cache know it.
struct BatchRequest {
  std::vector<std::string> names, addresses;
};

// The batch body read, or the 400 it earns.
std::variant<BatchRequest, Reply> read_batch(const std::string& body, std::size_t max_batch) {
  const OJson request = OJson::parse(body, nullptr, false);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("addresses") || !request["addresses"].is_array())
    return bad_request("se esperaba un objeto con la lista \"addresses\"");
  const OJson& list = request["addresses"];
  if (list.size() > max_batch)
    return bad_request("como máximo " + std::to_string(max_batch) + " direcciones por petición");
  BatchRequest batch;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) return bad_request("la dirección " + std::to_string(i) + " no es texto");
    const std::string& a = list[i].get_ref<const std::string&>();
    bitcoin::Bytes script;
    try {
      script = bitcoin::address_to_script(a);
    } catch (const std::exception& e) {
      return bad_request("dirección " + std::to_string(i) + " no válida: " + e.what());
    }
    if (!seen.insert(a).second) continue;
    batch.names.push_back(a);
    // One spelling for each address, so that a broadcast finds what to forget.
    batch.addresses.push_back(bitcoin::script_to_address(script).value_or(a));
  }
  return batch;
}

// A long history's place among those paged at once, given back when it ends.
class LongPlace {
 public:
  LongPlace(PlaceCaps& caps, const Requester& who) : caps_(caps), who_(who) {}
  bool take(const BackendConfig& c) {
    return held_ = caps_.try_take(who_.client, c.long_per_client, who_.network, c.long_per_network);
  }
  ~LongPlace() {
    if (held_) caps_.give_back(who_.client, who_.network);
  }

 private:
  PlaceCaps& caps_;
  const Requester& who_;
  bool held_ = false;
};

}  // namespace

Requester requester_of(const std::string& address) { return {client_of(address), network_of(address)}; }

Reply::Reply(int status, const OJson& body)
    : status(status), json(body.dump(-1, ' ', false, OJson::error_handler_t::replace)) {}

Reply Reply::text(int status, std::string json) {
  Reply r;
  r.status = status;
  r.json = std::move(json);
  return r;
}

namespace {

std::unique_ptr<RedisLink> redis_of(const BackendConfig& c) {
  if (c.redis.empty()) return nullptr;
  RedisConfig r;
  r.address = c.redis;
  r.timeout = c.redis_timeout;
  return std::make_unique<RedisLink>(r);
}

}  // namespace

Backend::Backend(BackendConfig config)
    : config_(std::move(config)),
      redis_(redis_of(config_)),
      shared_answers_(redis_ ? std::make_unique<SharedAnswers>(*redis_, config_.upstream_timeout) : nullptr),
      shared_budget_(redis_ ? std::make_unique<SharedBudget>(*redis_) : nullptr),
      budget_(config_.limits, shared_budget_.get(), config_.instances),
      upstream_(config_.upstream, config_.upstream_timeout, config_.ca_file),
      pool_(upstream_, config_.upstream_connections),
      cache_(config_.cache_bytes, shared_answers_.get()),
      long_requests_(config_.long_requests) {
  upstream_.budget = &budget_;
}

Reply Backend::addresses(const std::string& body, const Requester& who) const {
  auto read = read_batch(body, config_.max_batch);
  if (auto* r = std::get_if<Reply>(&read)) return *r;
  const BatchRequest& request = std::get<BatchRequest>(read);

  const ReportRules rules{config_.address_ttl, config_.history_ttl, config_.max_history_pages, config_.workers,
                          config_.history_lanes};
  CallerScope caller(budget_, who.client, config_.max_answer_bytes);
  AddressBatch batch(cache_, &pool_, request.addresses, rules);
  const std::size_t misses = batch.first_answers_missing();
  const auto log = [&](const std::string& outcome) {
    std::cerr << "addresses: " << request.addresses.size() << " asked, " << misses << " not cached, "
              << batch.used() << " used" << outcome << "\n";
  };
  // The allowance is checked for what can be known before a lookup, then,
  // once the first answers tell how much history there is, for the rest.
  if (auto refusal = caller.admit(misses)) {
    log(", refused");
    return refused(*refusal);
  }
  LongPlace long_place(long_requests_, who);
  try {
    batch.read_first_answers();
    const BatchCost cost = batch.cost();
    if (cost.pages > config_.long_history_pages && !long_place.take(config_)) {
      log(", refused: long histories already being read");
      return refused({503, kLongHistoryRetry});
    }
    if (auto refusal = caller.admit(cost.calls)) {
      log(", refused");
      return refused(*refusal);
    }
    batch.read_reports();
  } catch (const std::exception& e) {
    // Any fault (no answer, bad status, a missing member) spoils the batch:
    // a partial answer would show the user a wrong balance.
    log(std::string(", upstream failed: ") + e.what());
    return failed(caller);
  }
  log("");
  return Reply::text(200, batch.json(request.names));
}

std::optional<Reply> Backend::cached_addresses(const std::string& body) const {
  auto read = read_batch(body, config_.max_batch);
  if (!std::holds_alternative<BatchRequest>(read)) return std::nullopt;
  const BatchRequest& request = std::get<BatchRequest>(read);
  const ReportRules rules{config_.address_ttl, config_.history_ttl, config_.max_history_pages, 1, 1};
  AddressBatch batch(cache_, nullptr, request.addresses, rules, kMaxQuickAnswer);
  try {
    batch.read_first_answers();
    batch.read_reports();
  } catch (const std::exception&) {
    return std::nullopt;  // a worker reads it with the upstream's help
  }
  return Reply::text(200, batch.json(request.names));
}

Reply Backend::fees(const Requester& who) const {
  CallerScope caller(budget_, who.client, config_.max_answer_bytes);
  try {
    // Estimates change at any time: calls in flight together share one
    // upstream call, and nothing is kept.
    const std::string path = "/v1/fees/recommended";
    auto answer = cache_.get(path, std::chrono::seconds(0), [&] {
      UpstreamReply reply = get_2xx(pool_, path);
      if (check_json(reply.body, kFeeLimits) != JsonCheck::Ok) throw UpstreamError("fee estimates are not JSON");
      return UpstreamCache::answer_of(std::move(reply.body));
    });
    const OJson rec = OJson::parse(std::get<std::string>(answer->value));
    OJson out{{"fast", rec.at("fastestFee")},
              {"normal", rec.at("halfHourFee")},
              {"slow", rec.at("hourFee")},
              {"economy", rec.at("economyFee")}};
    for (auto& [k, v] : out.items())
      if (!v.is_number()) throw UpstreamError("fee estimate is not a number");
    return {200, out};
  } catch (const std::exception&) {
    std::cerr << "fees: upstream failed\n";
    return failed(caller);
  }
}

Reply Backend::broadcast(const std::string& body, const Requester& who) const {
  const OJson request = OJson::parse(body, nullptr, false);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("hex") || !request["hex"].is_string())
    return bad_request("se esperaba un objeto con el texto \"hex\"");
  const std::string& hex = request["hex"].get_ref<const std::string&>();
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > kMaxTxHex || !bitcoin::is_hex(hex))
    return bad_request("la transacción no es hexadecimal válido");
  // Read as a transaction before anything else: what is not one never
  // reaches the upstream or the cache.
  std::vector<std::string> touched;
  try {
    touched = addresses_touched(bitcoin::parse(bitcoin::from_hex(hex)));
  } catch (const std::exception&) {
    std::cerr << "broadcast: not a transaction\n";
    return bad_request("el texto no es una transacción");
  }

  CallerScope caller(budget_, who.client, config_.max_answer_bytes);
  UpstreamReply reply;
  // Unless the upstream refused it, the transaction may now be known there,
  // and the coins and histories of the addresses it touches have changed:
  // their next batch must not be answered from before it.
  struct Forget {
    UpstreamCache& cache;
    const std::vector<std::string>& addresses;
    bool refused = false;
    ~Forget() {
      if (refused) return;
      std::vector<std::string> keys;
      for (const auto& a : addresses)
        for (const char* tail : {"", "/utxo", "/txs"}) keys.push_back("/address/" + a + tail);
      cache.forget(keys);
    }
  } forget{cache_, touched};
  try {
    reply = pool_.acquire()->post_text("/tx", hex);
  } catch (const std::exception&) {
    std::cerr << "broadcast: upstream failed\n";
    return failed(caller);
  }
  std::string text = trimmed(reply.body);
  if (reply.status >= 200 && reply.status <= 299) {
    if (text.size() != 64 || !bitcoin::is_hex(text)) {
      std::cerr << "broadcast: upstream answer without a txid\n";
      return upstream_failed();
    }
    std::cerr << "broadcast: accepted\n";
    return {200, OJson{{"txid", text}}};
  }
  if (reply.status == 400) {
    forget.refused = true;
    std::cerr << "broadcast: refused\n";
    return bad_request(text);
  }
  std::cerr << "broadcast: upstream status " << reply.status << "\n";
  return failed(caller);
}

Reply Backend::tx(const std::string& txid, const Requester& who) const {
  if (txid.size() != 64 || !is_lower_hex(txid))
    return bad_request("el identificador de transacción debe tener 64 cifras hexadecimales en minúscula");
  CallerScope caller(budget_, who.client, config_.max_answer_bytes);
  const std::string path = "/tx/" + txid + "/hex";
  try {
    auto answer = cache_.get(path, config_.tx_ttl, [&] {
      UpstreamReply reply = pool_.acquire()->get_text(path);
      if (reply.status == 404) throw TxUnknown();
      if (reply.status < 200 || reply.status > 299) throw UpstreamError("upstream status");
      std::string hex = verified_tx_hex(trimmed(reply.body), txid);
      // An upstream that sends another transaction is not to be trusted with
      // this one; the wallet would sign against a wrong history.
      if (hex.empty()) throw UpstreamError("upstream transaction does not match its txid");
      return UpstreamCache::answer_of(std::move(hex));
    });
    std::cerr << "tx: answered\n";
    return {200, OJson{{"hex", std::get<std::string>(answer->value)}}};
  } catch (const TxUnknown&) {
    std::cerr << "tx: unknown\n";
    return {404, OJson{{"error", "transacción desconocida"}}};
  } catch (const std::exception&) {
    std::cerr << "tx: upstream failed\n";
    return failed(caller);
  }
}

}  // namespace services
