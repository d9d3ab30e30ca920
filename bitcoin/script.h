// Output scripts. Safe to call from any thread.
#pragma once

#include "bitcoin/bip32.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {

// OP_0 <20-byte HASH160 of the compressed key>.
Bytes p2wpkh_script(const Hash160& key_hash);
Bytes p2wpkh_script(const PubKey& pubkey);

}  // namespace bitcoin
