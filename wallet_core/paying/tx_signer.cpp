#include "wallet_core/paying/tx_signer.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "bitcoin/bip32.h"
#include "bitcoin/psbt.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"

namespace wallet {

bitcoin::Transaction sign_spend(const Account& acc, const std::vector<Utxo>& coins,
                                std::vector<bitcoin::TxOut> outputs) {
  bitcoin::Transaction tx;
  tx.version = 2;
  tx.lock_time = 0;
  tx.inputs.reserve(coins.size());
  for (const Utxo& c : coins) {
    bitcoin::TxIn in;
    in.prevout.hash = c.txid.bytes();
    in.prevout.n = c.vout;
    in.sequence = REPLACEABLE_SEQUENCE;
    tx.inputs.push_back(std::move(in));
  }
  tx.outputs = std::move(outputs);

  bitcoin::Psbt psbt = bitcoin::make_psbt(std::move(tx));
  {
    // One key per address: coins paid to the same address share it, so it is
    // derived once, and signing applies it once (its signatures would come
    // out the same every time). Each ExtKey wipes its secret when it dies,
    // here or on a failure.
    std::vector<bitcoin::ExtKey> keys;
    std::vector<bitcoin::Bytes> scripts;
    std::map<std::pair<Chain, std::uint32_t>, std::size_t> key_of;
    keys.reserve(coins.size());
    for (std::size_t i = 0; i < coins.size(); ++i) {
      const auto [it, fresh] = key_of.try_emplace({coins[i].chain, coins[i].index}, keys.size());
      if (fresh) {
        keys.push_back(acc.key(coins[i].chain, coins[i].index));
        scripts.push_back(bitcoin::p2wpkh_script(keys.back().pubkey));
      }
      psbt.inputs[i].witness_utxo = bitcoin::TxOut{coins[i].value, scripts[it->second]};
    }
    bitcoin::sign_all(psbt, keys, bitcoin::bip143_shared(psbt.tx));
  }

  bitcoin::Transaction& signed_tx = psbt.tx;
  for (std::size_t i = 0; i < signed_tx.inputs.size(); ++i) {
    const auto& sigs = psbt.inputs[i].partial_sigs;
    if (sigs.empty()) throw std::logic_error("an input was left without a signature");
    const bitcoin::PubKey& pub = sigs.front().first;
    signed_tx.inputs[i].witness = {sigs.front().second, bitcoin::Bytes(pub.begin(), pub.end())};
  }
  return std::move(signed_tx);
}

}  // namespace wallet
