// The chain's records in the JSON shapes of the Esplora REST interface.
// Pure functions: safe to call from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "services/chain_sim/chain.h"

namespace services {

using EJson = nlohmann::ordered_json;

EJson status_json(const TxStatus& s);
// {"txid","version","locktime","vin","vout","size","weight","fee","status"}.
EJson tx_json(const TxView& v);
EJson utxo_json(const UtxoView& u);
EJson stats_json(const AddressStats& s);
// {"address","chain_stats","mempool_stats"}.
EJson address_json(const std::string& address, const std::pair<AddressStats, AddressStats>& stats);
// {"scripthash","chain_stats","mempool_stats"}, the script-hash family's form.
EJson scripthash_json(const std::string& hash, const std::pair<AddressStats, AddressStats>& stats);
// {"fastestFee","halfHourFee","hourFee","economyFee","minimumFee"}.
EJson fees_json(const FeeEstimates& f);

}  // namespace services
