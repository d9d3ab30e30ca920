/*
 * Sums coin values; unconfirmed coins count in total and again in unconfirmed.
 */
#include "wallet_core/balance.h"

namespace wallet {

Balance balance_of(const std::vector<Utxo>& utxos) {
  Balance b;
  for (const Utxo& u : utxos) {
    b.total += u.value;
    if (!u.confirmed) b.unconfirmed += u.value;
  }
  return b;
}

}  // namespace wallet
