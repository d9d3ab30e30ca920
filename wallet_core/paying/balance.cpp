/*
 * Adds up coin values in one pass, skipping outpoints already seen.
 */
#include "wallet_core/paying/balance.h"

#include <set>
#include <string>
#include <utility>

#include "bitcoin/amount.h"
#include "wallet_core/errors.h"

namespace wallet {

Balance balance_of(const std::vector<Utxo>& utxos) {
  Balance b;
  std::set<std::pair<Txid, std::uint32_t>> seen;
  for (const Utxo& u : utxos) {
    if (!seen.emplace(u.txid, u.vout).second) continue;
    // Comparing with the room left avoids overflow in the check itself: with total at MAX_MONEY -
    // 5, a value of 6 throws.
    if (u.value < 0 || u.value > bitcoin::MAX_MONEY - b.total)
      throw AnswerError("Respuesta del servicio no válida: las monedas suman más de 21 millones de BTC");
    b.total += u.value;
    if (!u.confirmed) b.unconfirmed += u.value;
  }
  return b;
}

}  // namespace wallet
