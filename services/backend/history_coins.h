// The coins of an address read from its whole history, in the form of the
// upstream's own list of coins (Esplora's /utxo): an output of a listed
// transaction that pays the address's script and that no listed transaction
// spends. A transaction that spends one of the address's coins has that coin
// as an input, so the upstream lists it in the address's history: when the
// history is whole, its coins are known without asking for them.
#pragma once

#include <string>

#include "services/backend/upstream_answer.h"

namespace services {

// The coins paying script_hex (the output script in lower-case hex) among
// history, a whole history newest first as the upstream lists it, oldest
// first, as one compact JSON array: {"txid","vout","status","value"} each,
// the status as its transaction's; a transaction listed twice counts once. Throws UpstreamError for an item without
// its inputs and outputs as Esplora writes them.
std::string coins_of_history(const TxList& history, const std::string& script_hex);

}  // namespace services
