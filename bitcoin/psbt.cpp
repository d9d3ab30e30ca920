/*
 * Collects ECDSA signatures for the P2WPKH inputs of an unsigned transaction. make_psbt creates
 * one blank record per input, and the caller fills in each witness_utxo before signing, because
 * inputs without one are skipped. The sign overloads scan all inputs for one key, while sign_all
 * looks inputs up by script for many keys; both paths end in sign_input, which hashes, signs and
 * stores. Signatures stay in partial_sigs, and the transaction itself is not changed.
 */
#include "bitcoin/psbt.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "bitcoin/ecdsa.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"

namespace bitcoin {

Psbt make_psbt(Transaction unsigned_tx) {
  for (const TxIn& in : unsigned_tx.inputs) {
    if (!in.script_sig.empty() || !in.witness.empty())
      throw std::invalid_argument("a partially signed transaction starts unsigned");
  }
  Psbt p;
  // Sized before the move below, which may leave unsigned_tx.inputs empty.
  p.inputs.resize(unsigned_tx.inputs.size());
  p.tx = std::move(unsigned_tx);
  return p;
}

namespace {

// Signs input i of psbt, whose witness UTXO pays to the key, and records the
// signature: in place of an earlier one by the same key, else appended.
void sign_input(Psbt& psbt, std::size_t i, ByteView secret, const PubKey& pubkey, const Bytes& script_code,
                const Bip143Shared& shared) {
  PsbtInput& in = psbt.inputs[i];
  // Dereferences witness_utxo unchecked, so callers must have matched it first. The hash commits
  // to the spent value as well as to the transaction.
  const Hash256 h = bip143_sighash(psbt.tx, i, script_code, in.witness_utxo->value, shared);
  Bytes sig = ecdsa_sign(secret, h, static_cast<std::uint8_t>(SIGHASH_ALL));
  auto same_key =
      std::find_if(in.partial_sigs.begin(), in.partial_sigs.end(), [&](const auto& ps) { return ps.first == pubkey; });
  if (same_key != in.partial_sigs.end())
    same_key->second = std::move(sig);
  else
    in.partial_sigs.emplace_back(pubkey, std::move(sig));
}

void check_records(const Psbt& psbt) {
  // The fields are public and can drift apart; the loops use a record's position as the
  // transaction's input index.
  if (psbt.inputs.size() != psbt.tx.inputs.size()) throw std::invalid_argument("one record per input is needed");
}

// shared is computed on the first matching input when not given.
std::size_t sign_inputs(Psbt& psbt, ByteView secret, const PubKey& pubkey, std::optional<Bip143Shared> shared) {
  check_records(psbt);
  const Hash160 key_hash = hash160(pubkey);
  const Bytes script = p2wpkh_script(key_hash);
  const Bytes script_code = p2wpkh_script_code(key_hash);

  std::size_t signed_count = 0;
  for (std::size_t i = 0; i < psbt.inputs.size(); ++i) {
    PsbtInput& in = psbt.inputs[i];
    if (!in.witness_utxo || in.witness_utxo->script != script) continue;
    // Computed at the first match and kept for later inputs, so a key that matches nothing costs
    // no transaction hashing.
    if (!shared) shared = bip143_shared(psbt.tx);
    sign_input(psbt, i, secret, pubkey, script_code, *shared);
    ++signed_count;
  }
  return signed_count;
}

}  // namespace

std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey) {
  return sign_inputs(psbt, secret, pubkey, std::nullopt);
}

// shared must come from this same psbt.tx, or the signatures will not verify.
std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey, const Bip143Shared& shared) {
  return sign_inputs(psbt, secret, pubkey, shared);
}

std::size_t sign(Psbt& psbt, ByteView secret) { return sign(psbt, secret, pubkey_of(secret)); }

std::size_t sign_all(Psbt& psbt, std::span<const ExtKey> keys, const Bip143Shared& shared) {
  check_records(psbt);
  // Witness script -> the inputs that spend it, in input order.
  std::map<Bytes, std::vector<std::size_t>> by_script;
  for (std::size_t i = 0; i < psbt.inputs.size(); ++i)
    if (psbt.inputs[i].witness_utxo) by_script[psbt.inputs[i].witness_utxo->script].push_back(i);

  std::set<PubKey> applied;
  std::size_t signed_count = 0;
  for (const ExtKey& k : keys) {
    const Hash160 key_hash = hash160(k.pubkey);
    const auto found = by_script.find(p2wpkh_script(key_hash));
    if (found == by_script.end()) continue;
    // Counted before the repeat test, so the total equals that of separate sign calls: the same
    // key twice with two inputs gives 4.
    signed_count += found->second.size();
    if (!applied.insert(k.pubkey).second) continue;
    const Bytes script_code = p2wpkh_script_code(key_hash);
    // If signing throws partway, signatures already recorded remain in psbt.
    for (std::size_t i : found->second) sign_input(psbt, i, k.secret, k.pubkey, script_code, shared);
  }
  return signed_count;
}

}  // namespace bitcoin
