// sign_all must leave a partially signed transaction exactly as signing key by
// key does, including keys that appear several times and inputs no key spends.
#include <gtest/gtest.h>

#include <vector>

#include "bitcoin/bip32.h"
#include "bitcoin/psbt.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"

namespace bitcoin {
namespace {

std::vector<ExtKey> some_keys(std::size_t n) {
  const ExtKey root = master_key(Bytes(32, 0x42));
  std::vector<ExtKey> keys;
  for (std::uint32_t i = 0; i < n; ++i) keys.push_back(derive(root, i));
  return keys;
}

TEST(PsbtSignAll, SameResultAsSigningKeyByKey) {
  const std::vector<ExtKey> k = some_keys(6);
  // Inputs spending keys 0, 1, 0, 2, 1, 3, then one paying elsewhere and one
  // without a witness UTXO.
  const std::vector<int> owner = {0, 1, 0, 2, 1, 3, -1, -2};
  Transaction tx;
  tx.version = 2;
  for (std::size_t i = 0; i < owner.size(); ++i) {
    TxIn in;
    in.prevout.hash[0] = static_cast<std::uint8_t>(i + 1);
    in.prevout.n = static_cast<std::uint32_t>(i);
    in.sequence = 0xFFFFFFFD;
    tx.inputs.push_back(in);
  }
  tx.outputs.push_back({5000, p2wpkh_script(k[5].pubkey)});
  Psbt base = make_psbt(tx);
  for (std::size_t i = 0; i < owner.size(); ++i) {
    if (owner[i] >= 0)
      base.inputs[i].witness_utxo = TxOut{static_cast<std::int64_t>(1000 * (i + 1)), p2wpkh_script(k[owner[i]].pubkey)};
    if (owner[i] == -1) base.inputs[i].witness_utxo = TxOut{777, p2wpkh_script(k[5].pubkey)};
  }
  // Keys in coin order, repeated as coins of one address repeat them, plus
  // one key that spends nothing here.
  const std::vector<ExtKey> order = {k[0], k[1], k[0], k[2], k[1], k[3], k[4]};
  const Bip143Shared shared = bip143_shared(base.tx);

  Psbt one_by_one = base;
  std::size_t count = 0;
  for (const ExtKey& key : order) count += sign(one_by_one, key.secret, key.pubkey, shared);
  Psbt batch = base;
  EXPECT_EQ(sign_all(batch, order, shared), count);

  for (std::size_t i = 0; i < owner.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(batch.inputs[i].partial_sigs, one_by_one.inputs[i].partial_sigs);
    EXPECT_EQ(batch.inputs[i].partial_sigs.size(), owner[i] >= 0 ? 1u : 0u);
  }
}

TEST(PsbtSignAll, NeedsOneRecordPerInput) {
  Transaction tx;
  tx.inputs.resize(2);
  Psbt p = make_psbt(tx);
  p.inputs.pop_back();
  const std::vector<ExtKey> k = some_keys(1);
  EXPECT_THROW(sign_all(p, k, bip143_shared(p.tx)), std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin
