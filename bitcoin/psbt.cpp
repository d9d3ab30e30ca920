#include "bitcoin/psbt.h"

#include <algorithm>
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
  p.inputs.resize(unsigned_tx.inputs.size());
  p.tx = std::move(unsigned_tx);
  return p;
}

namespace {

// shared is computed on the first matching input when not given.
std::size_t sign_inputs(Psbt& psbt, ByteView secret, const PubKey& pubkey, std::optional<Bip143Shared> shared) {
  if (psbt.inputs.size() != psbt.tx.inputs.size())
    throw std::invalid_argument("one record per input is needed");
  const Hash160 key_hash = hash160(pubkey);
  const Bytes script = p2wpkh_script(key_hash);
  const Bytes script_code = p2wpkh_script_code(key_hash);

  std::size_t signed_count = 0;
  for (std::size_t i = 0; i < psbt.inputs.size(); ++i) {
    PsbtInput& in = psbt.inputs[i];
    if (!in.witness_utxo || in.witness_utxo->script != script) continue;
    if (!shared) shared = bip143_shared(psbt.tx);
    const Hash256 h = bip143_sighash(psbt.tx, i, script_code, in.witness_utxo->value, *shared);
    Bytes sig = ecdsa_sign(secret, h, static_cast<std::uint8_t>(SIGHASH_ALL));
    auto same_key = std::find_if(in.partial_sigs.begin(), in.partial_sigs.end(),
                                 [&](const auto& ps) { return ps.first == pubkey; });
    if (same_key != in.partial_sigs.end())
      same_key->second = std::move(sig);
    else
      in.partial_sigs.emplace_back(pubkey, std::move(sig));
    ++signed_count;
  }
  return signed_count;
}

}  // namespace

std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey) {
  return sign_inputs(psbt, secret, pubkey, std::nullopt);
}

std::size_t sign(Psbt& psbt, ByteView secret, const PubKey& pubkey, const Bip143Shared& shared) {
  return sign_inputs(psbt, secret, pubkey, shared);
}

std::size_t sign(Psbt& psbt, ByteView secret) { return sign(psbt, secret, pubkey_of(secret)); }

}  // namespace bitcoin
