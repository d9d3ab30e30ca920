// Output scripts read back as address text and as Esplora's script type
// names, for the main network. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>

#include "bitcoin/bytes.h"

namespace services {

// The main-network address that pays to script: P2PKH and P2SH in base58check,
// witness programs (P2WPKH, P2WSH, Taproot and later versions) in bech32 or
// bech32m. nullopt for a script without an address form (OP_RETURN, bare
// multisig, anything non-standard).
std::optional<std::string> script_address(bitcoin::ByteView script);

// Esplora's "scriptpubkey_type": "p2pkh", "p2sh", "v0_p2wpkh", "v0_p2wsh",
// "v1_p2tr", "op_return" or "unknown".
std::string script_type(bitcoin::ByteView script);

// True when script is OP_0 <20 bytes>.
bool is_p2wpkh(bitcoin::ByteView script);

}  // namespace services
