// ECDSA signatures over secp256k1 as Bitcoin scripts carry them: DER with a
// hash-type byte, low S. Uses the shared libsecp256k1 context; safe to call
// from any thread.
#pragma once

#include <cstdint>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {

// Signs a 32-byte message hash with a 32-byte secret key: RFC 6979 nonce,
// low S, DER encoding followed by hash_type. Throws std::invalid_argument for
// an invalid secret key. The caller keeps and wipes the secret.
Bytes ecdsa_sign(ByteView secret, const Hash256& msg, std::uint8_t hash_type);

// True when der (strict DER, no hash-type byte) is a low-S signature of msg
// by pubkey (SEC form, compressed or not). False for anything unparsable.
bool ecdsa_verify(ByteView der, ByteView pubkey, const Hash256& msg);

}  // namespace bitcoin
