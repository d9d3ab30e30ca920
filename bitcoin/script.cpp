/*
 * Builds the version 0 witness output script for a key hash; a public key is reduced with hash160
 * first, then takes the same path.
 */
#include "bitcoin/script.h"

namespace bitcoin {

Bytes p2wpkh_script(const Hash160& key_hash) {
  Bytes script;
  script.reserve(2 + key_hash.size());
  script.push_back(0x00);  // OP_0: witness version 0
  script.push_back(static_cast<std::uint8_t>(key_hash.size()));
  script.insert(script.end(), key_hash.begin(), key_hash.end());
  return script;
}

Bytes p2wpkh_script(const PubKey& pubkey) { return p2wpkh_script(hash160(pubkey)); }

}  // namespace bitcoin
