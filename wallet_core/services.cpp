// The wallet backend's three actions and the explorer fallback. Nothing is
// remembered between calls: a backend that is down costs one failed request
// on every call, and recovers as soon as it answers again.
#include "wallet_core/services.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "wallet_core/errors.h"
#include "wallet_core/http_client.h"
#include "wallet_core/service_text.h"

namespace wallet {
namespace {

// Addresses are alphanumeric; anything else is escaped so that a caller's
// text can never change the path or the query of the explorer request.
std::string path_segment(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The "tx_count" of one of the explorer's stats objects.
std::uint64_t tx_count(const Json& info, const char* stats) {
  if (!info.is_object()) throw AnswerError("Respuesta del explorador no válida: se esperaba un objeto");
  const auto it = info.find(stats);
  if (it == info.end() || !it->is_object())
    throw AnswerError(std::string("Respuesta del explorador no válida: falta \"") + stats + "\"");
  const auto count = it->find("tx_count");
  if (count == it->end() || !count->is_number_unsigned() || count->get<std::uint64_t>() > (1ull << 40))
    throw AnswerError(std::string("Respuesta del explorador no válida: \"") + stats +
                      "\" no tiene un \"tx_count\" válido");
  return count->get<std::uint64_t>();
}

// Reports built the explorer's way: one request for an unused address, three
// for a used one, in the given order.
Json explorer_reports(const std::vector<std::string>& addrs, const Endpoints& ep) {
  Json out = Json::object();
  for (const std::string& a : addrs) {
    const std::string base = ep.esplora + "/address/" + path_segment(a);
    const Json info = _req(base, std::nullopt, ep, ANSWER_SMALL);
    const bool used = tx_count(info, "chain_stats") + tx_count(info, "mempool_stats") > 0;
    Json report = Json::object();
    report["used"] = used;
    report["utxos"] = used ? _req(base + "/utxo", std::nullopt, ep, ANSWER_COINS) : Json::array();
    report["txs"] = used ? _req(base + "/txs", std::nullopt, ep, ANSWER_TX_PAGE) : Json::array();
    out[a] = std::move(report);
  }
  return out;
}

// True when v nests no deeper than limit. Checked without recursion: a hostile
// answer may nest millions deep, and writing it out recurses.
bool shallow(const Json& v, int limit) {
  std::vector<std::pair<const Json*, int>> todo{{&v, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    if (depth >= limit) return false;
    for (const Json& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return true;
}

const Json& member(const Json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end()) throw AnswerError(std::string("Respuesta del explorador no válida: falta \"") + name + "\"");
  return *it;
}

}  // namespace

std::string tx_page_url(const std::string& txid, const Endpoints& ep) {
  std::string root = ep.esplora;
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.ends_with("/api")) root.resize(root.size() - 4);
  return root + "/tx/" + txid;
}

Json _req(const std::string& url, const std::optional<Json>& body, const Endpoints& ep, const AnswerLimit& limit) {
  std::optional<std::string> text;
  if (body) text = dump_json(*body);
  detail::HttpReply reply = detail::http_exchange(url, text, ep.timeout, ep.ca_file, limit.bytes);
  if (reply.status < 200 || reply.status > 299)
    throw HttpError(reply.status, std::move(reply.reason), std::move(reply.body));
  return parse_answer(reply.body, limit);
}

Json fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep) {
  Json body = Json::object();
  body["addresses"] = addrs;
  try {
    Json answer = _req(ep.api + "?action=addresses", body, ep, ANSWER_ADDRESS_BATCH);
    if (answer.is_object()) {
      if (const auto it = answer.find("addresses"); it != answer.end()) return std::move(*it);
    }
  } catch (const std::exception&) {
    // Any backend failure sends the question to the explorer; only the
    // explorer's own failure reaches the caller.
  }
  return explorer_reports(addrs, ep);
}

Json fees(const Endpoints& ep) {
  try {
    return _req(ep.api + "?action=fees", std::nullopt, ep, ANSWER_SMALL);
  } catch (const std::exception&) {
    // Falls back to the explorer below.
  }
  const Json rec = _req(ep.esplora + "/v1/fees/recommended", std::nullopt, ep, ANSWER_SMALL);
  if (!rec.is_object()) throw AnswerError("Respuesta del explorador no válida: se esperaba un objeto");
  Json out = Json::object();
  out["fast"] = member(rec, "fastestFee");
  out["normal"] = member(rec, "halfHourFee");
  out["slow"] = member(rec, "hourFee");
  out["economy"] = member(rec, "economyFee");
  return out;
}

std::string broadcast(const std::string& hex, const Endpoints& ep) {
  Json body = Json::object();
  body["hex"] = hex;
  Json answer;
  try {
    answer = _req(ep.api + "?action=broadcast", body, ep, ANSWER_SMALL);
  } catch (const HttpError& e) {
    Json err;
    try {
      err = parse_answer(e.body, ANSWER_SMALL);  // a ValueError when the body is not JSON
    } catch (const AnswerBoundsError&) {
      throw ValueError(e.what());  // nothing in it is fit to quote
    }
    if (!err.is_object())
      throw AnswerError("El servicio rechazó la transacción con una respuesta no válida (HTTP " +
                        std::to_string(e.status) + ")");
    const auto it = err.find("error");
    if (it == err.end() || !(it->is_string() || shallow(*it, 32))) throw ValueError(e.what());
    // The service's own words, quoted as such, cleaned and cut: they end up
    // in a dialog.
    throw ValueError(refusal_message(it->is_string() ? it->get<std::string>() : dump_json(*it)));
  }
  if (!answer.is_object()) throw AnswerError("Respuesta del servicio no válida: se esperaba un objeto");
  const auto txid = answer.find("txid");
  if (txid == answer.end() || !txid->is_string())
    throw AnswerError("Respuesta del servicio no válida: falta el identificador \"txid\"");
  return txid->get<std::string>();
}

}  // namespace wallet
