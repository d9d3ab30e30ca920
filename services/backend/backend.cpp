#include "services/backend/backend.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"
#include "services/backend/address_report.h"

namespace services {

namespace {

// What one address batch may take from the upstream in all: far above any
// real wallet's history, and a ceiling on what one request can make us hold.
constexpr std::size_t kMaxBatchAnswer = 64 << 20;

// A signed transaction larger than this cannot be relayed anyway.
constexpr std::size_t kMaxTxHex = 2 * 400000;

const char* const kUpstreamDown = "el servicio de la cadena no está disponible";

Reply bad_request(const std::string& why) { return {400, OJson{{"error", why}}}; }
Reply upstream_failed() { return {502, OJson{{"error", kUpstreamDown}}}; }

OJson parse_body(const std::string& body) { return OJson::parse(body, nullptr, false); }

// The upstream does not know the transaction asked for.
struct TxUnknown : std::runtime_error {
  TxUnknown() : std::runtime_error("unknown transaction") {}
};

bool is_lower_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The transaction's canonical hex when hex parses as one whose txid is txid;
// empty otherwise.
std::string verified_tx_hex(const std::string& hex, const std::string& txid) {
  try {
    const bitcoin::Bytes raw = bitcoin::from_hex(hex);
    if (bitcoin::txid(bitcoin::parse(raw)) != txid) return "";
    return bitcoin::to_hex(raw);
  } catch (const std::exception&) {
    return "";
  }
}

std::string trimmed(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

}  // namespace

Backend::Backend(BackendConfig config)
    : config_(std::move(config)),
      budget_(config_.limits),
      upstream_(config_.upstream, config_.upstream_timeout, config_.ca_file),
      pool_(upstream_, config_.upstream_connections),
      cache_(config_.cache_bytes) {
  upstream_.budget = &budget_;
}

Reply Backend::addresses(const std::string& body) const {
  OJson request = parse_body(body);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("addresses") || !request["addresses"].is_array())
    return bad_request("se esperaba un objeto con la lista \"addresses\"");
  const OJson& list = request["addresses"];
  if (list.size() > config_.max_batch)
    return bad_request("como máximo " + std::to_string(config_.max_batch) + " direcciones por petición");

  // Distinct addresses in request order; a repeated one is fetched once.
  std::vector<std::string> addrs;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) return bad_request("la dirección " + std::to_string(i) + " no es texto");
    const std::string& a = list[i].get_ref<const std::string&>();
    try {
      bitcoin::address_to_script(a);
    } catch (const std::exception& e) {
      return bad_request("dirección " + std::to_string(i) + " no válida: " + e.what());
    }
    if (seen.insert(a).second) addrs.push_back(a);
  }

  const ReportRules rules{config_.address_ttl, config_.history_ttl, config_.max_history_pages};
  // Threads only for the addresses the cache cannot answer: a repeated batch
  // is assembled on this thread alone.
  std::size_t misses = 0;
  for (const auto& a : addrs) misses += !cache_.fresh("/address/" + a);
  std::vector<OJson> reports;
  bool failed = false;
  std::string why;
  try {
    reports = batch_reports(cache_, pool_, addrs, rules,
                            std::max<std::size_t>(1, std::min(config_.workers, 2 * misses)), kMaxBatchAnswer);
  } catch (const std::exception& e) {
    // Any fault (no answer, bad status, a missing member) spoils the batch:
    // a partial answer would show the user a wrong balance.
    failed = true;
    why = e.what();
  }
  std::size_t used = 0;
  for (auto& r : reports) used += r["used"].get<bool>();
  std::cerr << "addresses: " << addrs.size() << " asked, " << misses << " not cached, " << used << " used"
            << (failed ? ", upstream failed: " + why : std::string()) << "\n";
  if (failed) return upstream_failed();

  OJson out = OJson::object();
  for (std::size_t i = 0; i < addrs.size(); ++i) out[addrs[i]] = std::move(reports[i]);
  return {200, OJson{{"addresses", std::move(out)}}};
}

Reply Backend::fees() const {
  try {
    // Estimates change at any time: calls in flight together share one
    // upstream call, and nothing is kept.
    const std::string path = "/v1/fees/recommended";
    auto answer = cache_.get(path, std::chrono::seconds(0), [&] {
      return UpstreamCache::Answer{pool_.acquire()->get_json(path), 0};
    });
    const OJson& rec = answer->value;
    OJson out{{"fast", rec.at("fastestFee")},
              {"normal", rec.at("halfHourFee")},
              {"slow", rec.at("hourFee")},
              {"economy", rec.at("economyFee")}};
    for (auto& [k, v] : out.items())
      if (!v.is_number()) throw UpstreamError("fee estimate is not a number");
    return {200, std::move(out)};
  } catch (const std::exception&) {
    std::cerr << "fees: upstream failed\n";
    return upstream_failed();
  }
}

Reply Backend::broadcast(const std::string& body) const {
  OJson request = parse_body(body);
  if (request.is_discarded()) return bad_request("el cuerpo no es JSON válido");
  if (!request.is_object() || !request.contains("hex") || !request["hex"].is_string())
    return bad_request("se esperaba un objeto con el texto \"hex\"");
  const std::string& hex = request["hex"].get_ref<const std::string&>();
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > kMaxTxHex || !bitcoin::is_hex(hex))
    return bad_request("la transacción no es hexadecimal válido");

  UpstreamReply reply;
  // Whatever the outcome, the transaction may now be known upstream, and the
  // coins it spends and makes change what the addresses involved report: the
  // next batch must not be answered from before it.
  struct Forget {
    UpstreamCache& cache;
    ~Forget() { cache.forget("/address/"); }
  } forget{cache_};
  try {
    reply = pool_.acquire()->post_text("/tx", hex);
  } catch (const std::exception&) {
    std::cerr << "broadcast: upstream failed\n";
    return upstream_failed();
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
    std::cerr << "broadcast: refused\n";
    return bad_request(text);
  }
  std::cerr << "broadcast: upstream status " << reply.status << "\n";
  return upstream_failed();
}

Reply Backend::tx(const std::string& txid) const {
  if (txid.size() != 64 || !is_lower_hex(txid))
    return bad_request("el identificador de transacción debe tener 64 cifras hexadecimales en minúscula");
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
      const std::size_t bytes = hex.size();
      return UpstreamCache::Answer{OJson(std::move(hex)), bytes};
    });
    std::cerr << "tx: answered\n";
    return {200, OJson{{"hex", answer->value}}};
  } catch (const TxUnknown&) {
    std::cerr << "tx: unknown\n";
    return {404, OJson{{"error", "transacción desconocida"}}};
  } catch (const std::exception&) {
    std::cerr << "tx: upstream failed\n";
    return upstream_failed();
  }
}

}  // namespace services
