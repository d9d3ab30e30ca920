// The addresses a transaction touches, as far as the transaction itself
// shows them: those its outputs pay, and those whose coins its inputs spend
// where the input carries what the spent script is built from (the key of a
// P2WPKH or P2PKH spend, the script of a P2WSH or P2SH one). An input that
// shows neither (a Taproot key-path spend) names no address. Where an input
// could be read two ways, both addresses are given: more is harmless to the
// cache that forgets them. Pure function, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "bitcoin/transaction.h"

namespace services {

// Main-network addresses in the form bitcoin::script_to_address writes,
// each once.
std::vector<std::string> addresses_touched(const bitcoin::Transaction& tx);

}  // namespace services
