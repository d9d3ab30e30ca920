#include "wallet_core/paying/frozen_coins.h"

#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/balance.h"

namespace wallet {

std::string frozen_refusal(std::int64_t frozen) {
  return "Tu saldo disponible está congelado: hay " + btc(frozen) +
         " BTC en monedas congeladas y sin ellas no alcanza para este pago. Descongélalas en «Monedas» para "
         "gastarlas.";
}

TxPlan plan_unfrozen(const std::vector<Utxo>& payable, const std::vector<Utxo>& frozen, const std::string& to,
                     std::int64_t amount, double feerate, bool send_all) {
  try {
    return plan_tx(payable, to, amount, feerate, send_all);
  } catch (const ValueError&) {
    if (frozen.empty()) throw;
    // Unpayable with the frozen coins too: the reason from all of them is
    // the one that stands (an amount below the minimum, too little money).
    std::vector<Utxo> all = payable;
    all.insert(all.end(), frozen.begin(), frozen.end());
    (void)plan_tx(all, to, amount, feerate, send_all);
    throw ValueError(frozen_refusal(balance_of(frozen).total));
  }
}

}  // namespace wallet
