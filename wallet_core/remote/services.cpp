// The wallet backend's three actions and the explorer fallback. Nothing is
// remembered between refreshes: a backend that is down costs one failed
// request per refresh (per call for calls on their own), and recovers as soon
// as it answers again. The explorer is public and may limit requests: its 429
// answers are waited out, and a refresh keeps a bounded number in flight.
#include "wallet_core/remote/services.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "wallet_core/errors.h"
#include "wallet_core/remote/explorer.h"
#include "wallet_core/remote/http_client.h"
#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/rate_limit.h"
#include "wallet_core/remote/report_reader.h"
#include "wallet_core/remote/service_text.h"

namespace wallet {
namespace {

// The backend's reports for addrs, read as they arrive, or nothing when the
// request is withheld because the backend failed while it waited. Throws
// every failure of the backend as it comes; RequestDropped when gate drops.
std::optional<AddressReports> backend_reports(const std::vector<std::string>& addrs, const Endpoints& ep,
                                              RefreshScope& scope, SendGate* gate) {
  std::optional<RefreshScope::Slot> slot;
  std::optional<RefreshScope::Prepared> ready;
  SendGate* wait_at = nullptr;
  if (gate && !gate->opened()) {
    ready.emplace(RefreshScope::Prepared::take(scope));
    if (*ready) {
      wait_at = gate;  // connected now, sent when the gate opens
    } else if (!gate->wait()) {
      throw RequestDropped();  // no room to prepare: nothing held meanwhile
    }
  }
  if (!wait_at) {
    if (scope.backend_failed()) return std::nullopt;
    slot.emplace(scope);
  }
  // A prepared request leaves its place among the prepared ones for one
  // among those in flight as it is sent, and is withheld if the backend has
  // failed meanwhile: a failed backend is not asked again.
  const auto still_wanted = [&] {
    if (scope.backend_failed()) return false;
    ready.reset();
    slot.emplace(scope);
    return !scope.backend_failed();
  };
  Json body = Json::object();
  body["addresses"] = addrs;
  detail::ReportsReader reader(detail::ReportsReader::Shape::backend_answer, addrs, scope.kept());
  JsonStream stream(reader, ANSWER_ADDRESS_BATCH);
  detail::HttpReply reply;
  try {
    detail::HttpOptions opt = ep.http(ANSWER_ADDRESS_BATCH);
    opt.gate = wait_at;
    opt.still_wanted = still_wanted;
    opt.on_body = [&stream](std::string_view piece) { stream.feed(piece); };
    reply = detail::http_exchange(ep.api + "?action=addresses", dump_json(body), opt);
  } catch (const RequestDropped&) {
    if (gate && gate->dropped()) throw;
    return std::nullopt;  // withheld
  }
  if (reply.status < 200 || reply.status > 299)
    throw HttpError(reply.status, std::move(reply.reason), std::move(reply.body));
  stream.finish();
  reader.finish();
  return reader.reports();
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

detail::HttpOptions Endpoints::http(const AnswerLimit& limit) const {
  detail::HttpOptions opt;
  opt.timeout = timeout;
  opt.ca_file = ca_file;
  opt.max_body = limit.bytes;
  return opt;
}

Json request_json(const std::string& url, const std::optional<Json>& body, const Endpoints& ep,
                  const AnswerLimit& limit) {
  std::optional<std::string> text;
  if (body) text = dump_json(*body);
  detail::HttpReply reply = detail::http_exchange(url, text, ep.http(limit));
  if (reply.status < 200 || reply.status > 299)
    throw HttpError(reply.status, std::move(reply.reason), std::move(reply.body));
  return parse_answer(reply.body, limit);
}

AddressReports fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep) {
  // One request at a time, address by address, as a call on its own makes them.
  RefreshScope scope(1);
  return fetch_addrs(addrs, ep, scope);
}

AddressReports fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope,
                           SendGate* gate) {
  if (!scope.backend_failed()) {
    try {
      if (std::optional<AddressReports> got = backend_reports(addrs, ep, scope, gate)) return std::move(*got);
    } catch (const RequestDropped&) {
      throw;  // not wanted: nothing failed
    } catch (const std::exception&) {
      // Any backend failure sends the question to the explorer; only the
      // explorer's own failure reaches the caller.
      scope.mark_backend_failed();
    }
  }
  // The explorer is asked only once the scan wants this batch.
  if (gate && !gate->wait()) throw RequestDropped();
  return detail::explorer_reports(addrs, ep, scope);
}

Json fees(const Endpoints& ep) {
  RefreshScope scope(1);
  return fees(ep, scope);
}

Json fees(const Endpoints& ep, RefreshScope& scope) {
  if (!scope.backend_failed()) {
    try {
      const RefreshScope::Slot slot(scope);
      return request_json(ep.api + "?action=fees", std::nullopt, ep, ANSWER_SMALL);
    } catch (const std::exception&) {
      scope.mark_backend_failed();  // falls back to the explorer below
    }
  }
  const Json rec = patient_req(ep.esplora + "/v1/fees/recommended", ep, scope, ANSWER_SMALL);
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
    answer = request_json(ep.api + "?action=broadcast", body, ep, ANSWER_SMALL);
  } catch (const TimedOut&) {
    // The transaction may have reached the network before the answer
    // stalled: sending it again blindly could pay twice.
    throw ValueError(SENT_UNKNOWN);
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
