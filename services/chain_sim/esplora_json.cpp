/*
 * Builds the JSON answers from the chain's view structs. Small builders are nested in larger ones:
 * status_json serves both transactions and unspent outputs, output_json both a transaction's
 * outputs and the coins its inputs spend, and stats_json both halves of an address or script-hash
 * summary. EJson keeps keys in the order they are inserted, so the order of statements here is the
 * order a client sees.
 */
#include "services/chain_sim/esplora_json.h"

#include "services/chain_sim/script_address.h"

namespace services {

namespace {

EJson output_json(const bitcoin::Bytes& script, std::int64_t value) {
  EJson out{{"scriptpubkey", bitcoin::to_hex(script)}, {"scriptpubkey_type", script_type(script)}};
  // The address key is left out, not set to null, for a script without an address form. It is
  // added before the value to hold its place in the key order.
  if (auto address = script_address(script)) out["scriptpubkey_address"] = *address;
  out["value"] = value;
  return out;
}

// Esplora writes whole-number rates as integers, others as decimals.
EJson rate_json(double r) {
  // The range test comes first because casting a double outside int64's range is undefined; NaN
  // fails it too and stays a double. So 2.0 is written as 2, while 1.5 stays 1.5.
  if (r > -1e15 && r < 1e15 && r == static_cast<double>(static_cast<std::int64_t>(r)))
    return static_cast<std::int64_t>(r);
  return r;
}

}  // namespace

EJson status_json(const TxStatus& s) {
  // An unconfirmed transaction carries this key alone, with no block fields.
  if (!s.confirmed) return EJson{{"confirmed", false}};
  return EJson{{"confirmed", true},
               {"block_height", s.block_height},
               {"block_hash", s.block_hash},
               {"block_time", s.block_time}};
}

EJson tx_json(const TxView& v) {
  EJson vin = EJson::array();
  for (std::size_t i = 0; i < v.tx.inputs.size(); ++i) {
    const bitcoin::TxIn& in = v.tx.inputs[i];
    // prevouts must have one entry for each input, in the same order; an empty one means coinbase.
    const bool coinbase = !v.prevouts[i].has_value();
    EJson witness = EJson::array();
    for (const auto& item : in.witness) witness.push_back(bitcoin::to_hex(item));
    EJson e{{"txid", bitcoin::hash_to_display_hex(in.prevout.hash)}, {"vout", in.prevout.n}};
    // The coin is only dereferenced when present; a coinbase input gets an explicit null.
    e["prevout"] = coinbase ? EJson(nullptr) : output_json(v.prevouts[i]->script, v.prevouts[i]->value);
    e["scriptsig"] = bitcoin::to_hex(in.script_sig);
    // The key is omitted for an input with no witness items. An item of zero length still counts
    // and appears as "".
    if (!witness.empty()) e["witness"] = std::move(witness);
    e["is_coinbase"] = coinbase;
    e["sequence"] = in.sequence;
    vin.push_back(std::move(e));
  }
  EJson vout = EJson::array();
  for (const auto& out : v.tx.outputs) vout.push_back(output_json(out.script, out.value));
  return EJson{{"txid", v.txid},
               {"version", v.tx.version},
               {"locktime", v.tx.lock_time},
               {"vin", std::move(vin)},
               {"vout", std::move(vout)},
               {"size", v.size},
               {"weight", v.weight},
               {"fee", v.fee},
               {"status", status_json(v.status)}};
}

EJson utxo_json(const UtxoView& u) {
  return EJson{{"txid", u.txid}, {"vout", u.vout}, {"status", status_json(u.status)}, {"value", u.value}};
}

EJson stats_json(const AddressStats& s) {
  return EJson{{"funded_txo_count", s.funded_txo_count},
               {"funded_txo_sum", s.funded_txo_sum},
               {"spent_txo_count", s.spent_txo_count},
               {"spent_txo_sum", s.spent_txo_sum},
               {"tx_count", s.tx_count}};
}

// The pair's first half is the confirmed statistics and the second the mempool's; both have the
// same type, so the compiler would not notice a swap.
EJson address_json(const std::string& address, const std::pair<AddressStats, AddressStats>& stats) {
  return EJson{
      {"address", address}, {"chain_stats", stats_json(stats.first)}, {"mempool_stats", stats_json(stats.second)}};
}

EJson scripthash_json(const std::string& hash, const std::pair<AddressStats, AddressStats>& stats) {
  return EJson{
      {"scripthash", hash}, {"chain_stats", stats_json(stats.first)}, {"mempool_stats", stats_json(stats.second)}};
}

EJson fees_json(const FeeEstimates& f) {
  return EJson{{"fastestFee", rate_json(f.fastest)},
               {"halfHourFee", rate_json(f.half_hour)},
               {"hourFee", rate_json(f.hour)},
               {"economyFee", rate_json(f.economy)},
               {"minimumFee", rate_json(f.minimum)}};
}

}  // namespace services
