/*
 * Joins amounts, destination and fee notes into one Spanish message; the warning takes a line only
 * when there is one, and the question comes last.
 */
#include "wallet_core/paying/payment_text.h"

#include "wallet_core/amount_text.h"

namespace wallet {

std::string payment_text(const BuiltTx& tx, const std::string& to, const FeeNotes& notes) {
  std::string s = "Enviar " + btc(tx.amount) + " BTC a\n" + to + "\n\nComisión: " + btc(tx.fee) + " BTC\n" +
                  notes.rate + "\nCambio: " + btc(tx.change) + " BTC\n";
  if (notes.warning) s += *notes.warning + "\n";
  return s + "\nLas transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
}

}  // namespace wallet
