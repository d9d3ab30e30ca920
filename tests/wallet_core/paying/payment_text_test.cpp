/*
 * Pins the exact confirmation text for one built payment: satoshi amounts appear as BTC with eight
 * decimals, and the optional warning takes a line of its own after the change figure.
 */
#include "wallet_core/paying/payment_text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace wallet {
namespace {

TEST(PaymentTextTest, ShowsTheRateAndAWarningLineWhenGiven) {
  BuiltTx tx;
  tx.amount = 9000;
  tx.fee = 141;
  tx.change = 0;
  const std::string head =
      "Enviar 0.00009000 BTC a\nbc1qxyz\n\nComisión: 0.00000141 BTC\n"
      "Tarifa: 1.0 sat/vB (elegida: 1 sat/vB)\nCambio: 0.00000000 BTC\n";
  // The leading newline leaves a blank line before the question.
  const std::string tail = "\nLas transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
  EXPECT_EQ(payment_text(tx, "bc1qxyz", {"Tarifa: 1.0 sat/vB (elegida: 1 sat/vB)", std::nullopt}), head + tail);
  EXPECT_EQ(payment_text(tx, "bc1qxyz", {"Tarifa: 1.0 sat/vB (elegida: 1 sat/vB)", "Atención: comisión alta."}),
            head + "Atención: comisión alta.\n" + tail);
}

}  // namespace
}  // namespace wallet
