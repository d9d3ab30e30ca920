/*
 * Turns a built transaction's fee into two Spanish texts: a rate line set on every call, and a
 * warning set only when some test finds the fee high. The fee's share of the amount is tested
 * apart from its rate; the reasons that hold are joined into one sentence, so a payment can be
 * warned about for either or for both.
 */
#include "wallet_core/paying/fee_notes.h"

#include <charconv>

#include "wallet_core/amount_text.h"

namespace wallet {
namespace {

// x with one decimal, a point as separator whatever the locale.
std::string one_decimal(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

}  // namespace

FeeNotes fee_notes(const BuiltTx& tx, double chosen_rate, std::optional<double> fast) {
  const double vsize = static_cast<double>(tx.vsize.value_or(1));
  const double paid = vsize > 0 ? static_cast<double>(tx.fee) / vsize : 0;
  FeeNotes notes;
  notes.rate = "Tarifa: " + one_decimal(paid) + " sat/vB (elegida: " + rate_text(chosen_rate) + " sat/vB)";

  // Compared in integers where it can be: 5 % exactly counts as high.
  const bool share_high = tx.amount > 0 && tx.fee >= 0 && tx.fee * 100 >= tx.amount * HIGH_FEE_PERCENT;
  const bool rate_high = paid > HIGH_FEE_RATE;
  // Needs a known, positive estimate, and the limit is strict: with fast at 10, paying 20 sat/vB
  // is not flagged and 21 is.
  const bool above_fast = fast && *fast > 0 && paid > 2 * *fast;
  std::string why;
  if (share_high)
    why =
        "es el " + one_decimal(100.0 * static_cast<double>(tx.fee) / static_cast<double>(tx.amount)) + " % del importe";
  if (rate_high || above_fast) {
    if (!why.empty()) why += " y ";
    why += "la tarifa pasa";
    if (rate_high) why += " de " + rate_text(HIGH_FEE_RATE) + " sat/vB";
    if (rate_high && above_fast) why += " y";
    if (above_fast) why += " del doble de la rápida estimada (" + rate_text(*fast) + " sat/vB)";
  }
  if (!why.empty()) notes.warning = "Atención: comisión alta: " + why + ".";
  return notes;
}

}  // namespace wallet
