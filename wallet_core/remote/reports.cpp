// Reads address reports member by member. Every number is range-checked before
// it is converted, so that no answer, however odd, can overflow a sum later.
#include "wallet_core/remote/reports.h"

#include <string_view>

#include "wallet_core/errors.h"

namespace wallet::detail {
namespace {

// Where a bad member sits, for the message; built into text only on failure.
struct Where {
  const std::string& address;
  std::string_view list;  // "utxos" or "txs", empty for the report itself
  std::size_t pos = 0;
};

[[noreturn]] void fail(const Where& w, std::string_view problem) {
  std::string msg = "Respuesta del servicio no válida para la dirección " + w.address + ": ";
  if (!w.list.empty()) msg += "elemento " + std::to_string(w.pos) + " de \"" + std::string(w.list) + "\": ";
  msg += problem;
  throw AnswerError(msg);
}

const Json& get(const Json& obj, const char* name, const Where& w) {
  const auto it = obj.find(name);
  if (it == obj.end()) fail(w, std::string("falta \"") + name + "\"");
  return *it;
}

const Json& get_object(const Json& obj, const char* name, const Where& w) {
  const Json& v = get(obj, name, w);
  if (!v.is_object()) fail(w, std::string("\"") + name + "\" no es un objeto");
  return v;
}

const Json& get_array(const Json& obj, const char* name, const Where& w) {
  const Json& v = get(obj, name, w);
  if (!v.is_array()) fail(w, std::string("\"") + name + "\" no es una lista");
  return v;
}

bool as_bool(const Json& v, const char* name, const Where& w) {
  if (!v.is_boolean()) fail(w, std::string("\"") + name + "\" no es verdadero o falso");
  return v.get<bool>();
}

std::uint64_t as_uint(const Json& v, std::uint64_t max, const char* name, const Where& w) {
  if (!v.is_number_integer()) fail(w, std::string("\"") + name + "\" no es un número entero");
  // The parser stores every non-negative integer as unsigned, so a signed
  // value here is negative.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) fail(w, std::string("\"") + name + "\" fuera de rango");
  return v.get<std::uint64_t>();
}

std::int64_t as_amount(const Json& v, const char* name, const Where& w) {
  return static_cast<std::int64_t>(as_uint(v, MAX_MONEY, name, w));
}

Txid as_txid(const Json& v, const Where& w) {
  if (!v.is_string()) fail(w, "\"txid\" no es un texto");
  const std::optional<Txid> t = Txid::from_hex(v.get_ref<const std::string&>());
  if (!t) fail(w, "\"txid\" no son 64 dígitos hexadecimales");
  return *t;
}

bool confirmed_of(const Json& item, const Where& w) {
  return as_bool(get(get_object(item, "status", w), "confirmed", w), "confirmed", w);
}

CoinItem read_coin(const Json& c, const Where& w) {
  if (!c.is_object()) fail(w, "no es un objeto");
  CoinItem coin;
  coin.txid = as_txid(get(c, "txid", w), w);
  coin.vout = static_cast<std::uint32_t>(as_uint(get(c, "vout", w), 0xFFFFFFFFu, "vout", w));
  coin.value = as_amount(get(c, "value", w), "value", w);
  coin.confirmed = confirmed_of(c, w);
  return coin;
}

// Records an output (or a spent output) when its script has an address.
void read_flow(const Json& o, std::vector<Flow>& into, const Where& w) {
  const std::int64_t value = as_amount(get(o, "value", w), "value", w);
  const auto a = o.find("scriptpubkey_address");
  if (a == o.end() || a->is_null()) return;
  if (!a->is_string()) fail(w, "\"scriptpubkey_address\" no es un texto");
  into.push_back({a->get<std::string>(), value});
}

TxItem read_tx(const Json& t, const Where& w) {
  if (!t.is_object()) fail(w, "no es un objeto");
  TxItem tx;
  tx.txid = as_txid(get(t, "txid", w), w);
  for (const Json& in : get_array(t, "vin", w)) {
    if (!in.is_object()) fail(w, "un elemento de \"vin\" no es un objeto");
    const auto prevout = in.find("prevout");
    // A coinbase input spends nothing.
    if (prevout == in.end() || prevout->is_null()) continue;
    if (!prevout->is_object()) fail(w, "\"prevout\" no es un objeto");
    read_flow(*prevout, tx.ins, w);
  }
  for (const Json& out : get_array(t, "vout", w)) {
    if (!out.is_object()) fail(w, "un elemento de \"vout\" no es un objeto");
    read_flow(out, tx.outs, w);
  }
  const Json& status = get_object(t, "status", w);
  tx.confirmed = as_bool(get(status, "confirmed", w), "confirmed", w);
  const auto time = status.find("block_time");
  if (time != status.end() && !time->is_null())
    tx.time = static_cast<std::int64_t>(as_uint(*time, 0xFFFFFFFFu, "block_time", w));
  // Esplora states the fee; other sources may not, and then it stays unknown.
  const auto fee = t.find("fee");
  if (fee != t.end() && !fee->is_null()) tx.fee = as_amount(*fee, "fee", w);
  return tx;
}

}  // namespace

Report read_report(const Json& answer, const std::string& address) {
  if (!answer.is_object())
    throw AnswerError("Respuesta del servicio no válida: se esperaba un objeto con un informe por dirección");
  const auto it = answer.find(address);
  if (it == answer.end())
    throw AnswerError("Respuesta del servicio no válida: falta el informe de la dirección " + address);
  const Json& r = *it;
  const Where here{address, {}, 0};
  if (!r.is_object()) fail(here, "el informe no es un objeto");
  Report report;
  report.used = as_bool(get(r, "used", here), "used", here);
  if (!report.used) return report;  // an unused report's lists are never read
  const Json& utxos = get_array(r, "utxos", here);
  const Json& txs = get_array(r, "txs", here);
  report.utxos.reserve(utxos.size());
  for (std::size_t i = 0; i < utxos.size(); ++i)
    report.utxos.push_back(read_coin(utxos[i], Where{address, "utxos", i}));
  report.txs.reserve(txs.size());
  for (std::size_t i = 0; i < txs.size(); ++i) report.txs.push_back(read_tx(txs[i], Where{address, "txs", i}));
  return report;
}

}  // namespace wallet::detail
