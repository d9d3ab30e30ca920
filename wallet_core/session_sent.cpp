// What the session knows right after its own broadcast, until the next
// refresh brings the chain's view: the coins spent are gone, the outputs to
// our addresses are unconfirmed coins of ours. A replacement's inputs are the
// original's, so the original's coins stay spent under the new transaction,
// and the original's own outputs are gone.
#include <algorithm>

#include "bitcoin/address.h"
#include "wallet_core/session.h"

namespace wallet {

void Session::sent(const Payment& p, const Txid& txid) {
  if (!state_) return;
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(p.tx.hex));
  auto& coins = state_->utxos;
  // Coins made by a transaction this one replaces (it spends one of the same
  // coins) vanish with it.
  std::erase_if(coins, [&](const Utxo& u) {
    const auto made_by = u.confirmed ? nullptr : prev_txs_->find(u.txid);
    return made_by && std::any_of(made_by->inputs.begin(), made_by->inputs.end(), [&](const bitcoin::TxIn& a) {
             return std::any_of(tx.inputs.begin(), tx.inputs.end(),
                                [&](const bitcoin::TxIn& b) { return a.prevout == b.prevout; });
           });
  });
  for (const auto& in : tx.inputs) {
    const std::string parent = bitcoin::hash_to_display_hex(in.prevout.hash);
    std::erase_if(coins, [&](const Utxo& u) { return u.vout == in.prevout.n && u.txid == parent; });
  }
  for (std::size_t i = 0; i < tx.outputs.size(); ++i)
    for (const auto& [address, pos] : state_->addrs)
      if (bitcoin::address_to_script(address) == tx.outputs[i].script)
        coins.push_back({txid.hex(), static_cast<std::uint32_t>(i), tx.outputs[i].value, pos.first, pos.second, false});
}

}  // namespace wallet
