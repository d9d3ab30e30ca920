// A minimal BIP-174 partially signed transaction, in memory only: the unsigned
// transaction, each input's witness UTXO and the partial signatures gathered.
// Plain data; a Psbt is changed by one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bitcoin/bip32.h"
#include "bitcoin/bytes.h"
#include "bitcoin/sighash.h"
#include "bitcoin/transaction.h"

namespace bitcoin {

struct PsbtInput {
  std::optional<TxOut> witness_utxo;                   // the output this input spends
  std::vector<std::pair<PubKey, Bytes>> partial_sigs;  // (key, DER + hash type), in signing order
};

struct Psbt {
  Transaction tx;                 // unsigned: no script_sig, no witness
  std::vector<PsbtInput> inputs;  // one per input of tx
};

// Wraps an unsigned transaction, with empty per-input records. Throws
// std::invalid_argument when an input already carries a script or witness.
Psbt make_psbt(Transaction unsigned_tx);

// Signs (BIP-143, SIGHASH_ALL) every input whose witness UTXO is a P2WPKH
// output of pubkey, the public key of the 32-byte secret, and records the
// signature; a signature already recorded for that key is replaced in place.
// Returns how many inputs were signed. Throws std::invalid_argument for an
// invalid secret. The caller keeps and wipes the secret.
std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey);

// The same, computing the public key from the secret.
std::size_t sign(Psbt& psbt, ByteView secret);

// The same with the BIP-143 parts shared by all inputs given, as
// bip143_shared(psbt.tx) returns them: signing with many keys then hashes the
// transaction once instead of once per key.
std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey, const Bip143Shared& shared);

// The same as sign(psbt, k.secret, k.pubkey, shared) for each key k in
// order, with the inputs of each key found through an index of the witness
// scripts instead of a scan of every input per key (O(n log n) rather than
// O(n^2) for n inputs with n keys). A key met again is not applied twice:
// signing is deterministic (RFC 6979), so it would only replace its
// signatures with the same bytes. Returns how many inputs were signed.
std::size_t sign_all(Psbt& psbt, std::span<const ExtKey> keys, const Bip143Shared& shared);

}  // namespace bitcoin
