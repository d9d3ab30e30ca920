// BIP-143 signature hashes for version 0 witness inputs, SIGHASH_ALL.
// Pure functions: safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"
#include "bitcoin/transaction.h"

namespace bitcoin {

inline constexpr std::uint32_t SIGHASH_ALL = 1;

// The parts of a BIP-143 hash shared by every input of one transaction.
// Computing them once makes signing n inputs O(n) rather than O(n^2).
struct Bip143Shared {
  Hash256 hash_prevouts{};
  Hash256 hash_sequence{};
  Hash256 hash_outputs{};
};

Bip143Shared bip143_shared(const Transaction& tx);

// The scriptCode that a P2WPKH input commits to: the P2PKH script of the key
// hash, with its length prefix (0x1976a914 <20 bytes> 0x88ac).
Bytes p2wpkh_script_code(const Hash160& key_hash);

// The BIP-143 SIGHASH_ALL hash of input `index` of tx, spending an output of
// `value` satoshis whose scriptCode (length prefix included) is script_code.
// shared must come from bip143_shared(tx). Throws std::out_of_range for an
// index past the inputs.
Hash256 bip143_sighash(const Transaction& tx, std::size_t index, ByteView script_code, std::int64_t value,
                       const Bip143Shared& shared);

// The same, computing the shared parts on the way.
Hash256 bip143_sighash(const Transaction& tx, std::size_t index, ByteView script_code, std::int64_t value);

}  // namespace bitcoin
