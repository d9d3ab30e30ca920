/*
 * Works out unspent outputs in two passes over a history: the first parses each distinct
 * transaction and collects the outpoints its inputs spend, the second keeps the outputs that pay
 * the script and are not among them. The small helpers throw UpstreamError on a missing or
 * mistyped field, so one malformed item fails the whole call instead of yielding a partial list.
 */
#include "services/backend/history_coins.h"

#include <cstdint>
#include <set>
#include <utility>

#include "services/backend/upstream.h"

namespace services {

namespace {

using Outpoint = std::pair<std::string, std::uint64_t>;

// The reference points into object, so it is good only while object lives.
const OJson& member(const OJson& object, const char* name) {
  auto at = object.find(name);
  if (at == object.end()) throw UpstreamError(std::string("upstream transaction without \"") + name + "\"");
  return *at;
}

const OJson& array_of(const OJson& tx, const char* name) {
  const OJson& list = member(tx, name);
  if (!list.is_array()) throw UpstreamError(std::string("upstream transaction's \"") + name + "\" is not a list");
  return list;
}

std::uint64_t whole(const OJson& value, const char* what) {
  if (!value.is_number_unsigned()) throw UpstreamError(std::string("upstream ") + what + " is not a whole number");
  return value.get<std::uint64_t>();
}

const std::string& text(const OJson& value, const char* what) {
  if (!value.is_string()) throw UpstreamError(std::string("upstream ") + what + " is not a text");
  return value.get_ref<const std::string&>();
}

}  // namespace

std::string coins_of_history(const TxList& history, const std::string& script_hex) {
  std::vector<OJson> txs;
  txs.reserve(history.size());
  std::set<Outpoint> spent;
  std::set<TxidBytes> listed;
  for (auto item = history.rbegin(); item != history.rend(); ++item) {
    if (!listed.insert(item->txid).second) continue;  // listed twice: its coins once
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // throws just below.
    OJson tx = OJson::parse(item->json, nullptr, false);
    if (!tx.is_object()) throw UpstreamError("upstream transaction is not an object");
    for (const OJson& in : array_of(tx, "vin")) {
      if (!in.is_object()) throw UpstreamError("upstream input is not an object");
      // A coinbase input spends no earlier output, so its txid and vout are not asked for.
      if (in.value("is_coinbase", false)) continue;
      spent.emplace(text(member(in, "txid"), "input txid"), whole(member(in, "vout"), "input index"));
    }
    txs.push_back(std::move(tx));
  }
  OJson coins = OJson::array();
  // Starts only once spent is complete, so the order of transactions in the history cannot let a
  // spent output through.
  for (const OJson& tx : txs) {
    const std::string& txid = text(member(tx, "txid"), "txid");
    const OJson& outs = array_of(tx, "vout");
    for (std::uint64_t n = 0; n < outs.size(); ++n) {
      const OJson& out = outs[n];
      if (!out.is_object()) throw UpstreamError("upstream output is not an object");
      if (text(member(out, "scriptpubkey"), "output script") != script_hex || spent.count({txid, n})) continue;
      coins.push_back(OJson{{"txid", txid},
                            {"vout", n},
                            {"status", member(tx, "status")},
                            {"value", whole(member(out, "value"), "output value")}});
    }
  }
  return coins.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace services
