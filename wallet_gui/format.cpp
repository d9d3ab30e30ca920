#include "wallet_gui/format.h"

#include <ctime>
#include <stdexcept>

namespace gui {

using wallet::btc;

std::string balance_text(const wallet::Balance& b) {
  std::string s = "Saldo: " + btc(b.total) + " BTC";
  if (b.unconfirmed != 0) s += "  (" + btc(b.unconfirmed) + " pendiente)";
  return s;
}

std::string date_text(const std::optional<std::int64_t>& time) {
  if (!time || *time == 0) return "Sin confirmar";
  std::time_t t = static_cast<std::time_t>(*time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw std::invalid_argument("hora de bloque fuera de rango");
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

std::vector<std::string> fee_choices(const wallet::FeeEstimates& fees) {
  return {wallet::rate_text(fees.fast) + " (fast)", wallet::rate_text(fees.normal) + " (normal)",
          wallet::rate_text(fees.slow) + " (slow)", wallet::rate_text(fees.economy) + " (economy)"};
}

std::string confirm_text(const wallet::BuiltTx& tx, const std::string& to, const wallet::FeeNotes& notes) {
  std::string s = "Enviar " + btc(tx.amount) + " BTC a\n" + to + "\n\nComisión: " + btc(tx.fee) + " BTC\n" +
                  notes.rate + "\nCambio: " + btc(tx.change) + " BTC\n";
  if (notes.warning) s += *notes.warning + "\n";
  return s + "\nLas transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
}

}  // namespace gui
