/*
 * Builds the text from small helpers, one per part: fee lines, what changes, evicted transactions
 * and outputs. replacement_text puts them in order and takes the rate and warning lines from
 * fee_notes. Whether the payment is in this computer's record decides both which outputs are
 * listed and where the list stands.
 */
#include "wallet_core/paying/replacement_text.h"

#include <cstdio>

#include "wallet_core/amount_text.h"
#include "wallet_core/paying/fee_notes.h"

namespace wallet {
namespace {

// A size of zero or less prints 0.00 instead of dividing by it; a fee of 1410 over 141 vbytes
// prints 10.00.
std::string rate_of(std::int64_t fee, std::int64_t vsize) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", vsize > 0 ? static_cast<double>(fee) / static_cast<double>(vsize) : 0.0);
  return buf;
}

std::string fee_line(const char* what, std::int64_t fee, std::int64_t vsize) {
  return std::string(what) + btc(fee) + " BTC (" + rate_of(fee, vsize) + " sat/vB)";
}

std::string output_line(const ShownOutput& o) {
  // Outputs of ours are marked, and those whose position has 1 as its first member are also called
  // change; the others carry no mark.
  return "  " + o.address + "  " + btc(o.value) + " BTC" +
         (o.ours ? (o.ours->first == 1 ? " (cambio, de esta wallet)" : " (de esta wallet)") : "") + "\n";
}

// What the replacement changes, in the user's words.
std::string change_text(const Replacement& r) {
  const std::string payments = " Los pagos no cambian.";
  // Each case returns its own sentence. The first three add that the payments do not change; the
  // reduced payment and the cancellation leave that out because there it would be false.
  switch (r.source) {
    case FeeSource::change:
      return "El cambio baja de " + btc(r.change_before) + " a " + btc(r.tx.change) + " BTC." + payments;
    case FeeSource::change_dropped:
      return "El cambio (" + btc(r.change_before) + " BTC) pasa entero a la comisión." + payments;
    case FeeSource::coins_added: {
      std::int64_t added = 0;
      for (const auto& c : r.added) added += c.value;
      return "Se " +
             std::string(r.added.size() == 1 ? "añade 1 moneda confirmada"
                                             : "añaden " + std::to_string(r.added.size()) + " monedas confirmadas") +
             " (" + btc(added) + " BTC) para pagar la comisión; el cambio queda en " + btc(r.tx.change) + " BTC." +
             payments;
    }
    case FeeSource::payment_reduced:
      return "ATENCIÓN: el pago no tiene cambio, así que la comisión sale del propio pago: el destinatario "
             "recibirá " +
             btc(r.tx.amount) + " BTC en lugar de " + btc(r.payment_before) + " BTC.";
    case FeeSource::cancelled: {
      // The refund address is looked up by the change coin's output index; at() throws if that
      // index is past the listed outputs.
      const std::string refund = r.change_coin ? r.outputs.at(r.change_coin->vout).address : "";
      return "El pago de " + btc(r.payment_before) + " BTC se anula: vuelven " + btc(r.tx.change) +
             " BTC a su dirección de cambio\n" + refund + ".";
    }
  }
  return {};
}

// Other unconfirmed transactions hanging on the payment go with it, and the
// new fee must outbid theirs too; only the services say they exist.
std::string evicted_text(const Replacement& r) {
  // With nothing evicted the part is empty, and the caller's own line break still separates the
  // fees from what follows.
  if (r.evicted == 0) return "";
  const std::string which = r.evicted == 1
                                ? std::string("1 transacción posterior sin confirmar que depende")
                                : std::to_string(r.evicted) + " transacciones posteriores sin confirmar que dependen";
  std::string s = "Sustituye también " + which + " del pago (según el servicio).";
  // The outbid amount is a share of the new fee already shown, not an extra charge, and is
  // mentioned only when above zero.
  if (r.outbid_fees > 0)
    s += " De la comisión nueva, " + btc(r.outbid_fees) + " BTC son para superar la comisión de " +
         (r.evicted == 1 ? "esa transacción." : "esas transacciones.");
  return s + "\n";
}

// The outputs the money goes to: those not ours for a payment of this
// computer; every one, under a warning, for a payment made elsewhere.
std::string outputs_text(const Replacement& r) {
  if (!r.recorded) {
    std::string s =
        "ATENCIÓN: este pago no se hizo en este equipo (no está en su registro de pagos). Compruebe a dónde va "
        "cada cantidad antes de continuar:\n";
    for (const ShownOutput& o : r.outputs) s += output_line(o);
    return s + "\n";
  }
  // Outputs of ours are skipped here, so an empty list means that nothing goes to another address,
  // as when a payment is cancelled, and that is said instead of showing a bare heading.
  std::string s;
  for (const ShownOutput& o : r.outputs)
    if (!o.ours) s += output_line(o);
  return s.empty() ? "Todo vuelve a esta wallet; no sale nada hacia otras direcciones.\n\n"
                   : "Pagos a otras direcciones:\n" + s + "\n";
}

}  // namespace

std::string replacement_text(const Replacement& r, double chosen_rate, std::optional<double> fast) {
  // The high-fee warning of a payment, measured against what leaves the
  // wallet; a cancellation sends nothing out, so against what comes back.
  BuiltTx measured = r.tx;
  // Reset before summing, or the payment's own amount would count twice. Outputs of 50000 to
  // others and 20000 to us measure 50000; with none to others, the sum is the transaction's amount
  // plus its change.
  measured.amount = 0;
  for (const ShownOutput& o : r.outputs)
    if (!o.ours) measured.amount += o.value;
  if (measured.amount == 0) measured.amount = r.tx.amount + r.tx.change;
  const FeeNotes notes = fee_notes(measured, chosen_rate, fast);

  const bool cancel = r.kind == BumpKind::cancel;
  std::string s = std::string(cancel ? "Cancelar el pago\n" : "Acelerar el pago\n") + r.replaces.hex() + "\n\n";
  // For an unrecorded payment the outputs and their warning come before the fees, so the user
  // meets them first; for a recorded one they follow the description of the change. The two tests
  // are opposites, so the list appears exactly once.
  if (!r.recorded) s += outputs_text(r);
  // The new size is optional: when absent it becomes 0, and the rate in that line reads 0.00.
  s += fee_line("Comisión actual: ", r.old_fee, r.old_vsize) + "\n" +
       fee_line("Comisión nueva: ", r.tx.fee, r.tx.vsize.value_or(0)) + "\n" + notes.rate + "\n";
  if (notes.warning) s += *notes.warning + "\n";
  s += evicted_text(r) + "\n" + change_text(r) + "\n\n";
  if (r.recorded) s += outputs_text(r);
  return s +
         "La transacción nueva sustituye a la original, que dejará de ser válida si se confirma la nueva.\n"
         "Las transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
}

std::string replacement_title(BumpKind kind) {
  return kind == BumpKind::cancel ? "Confirmar cancelación" : "Confirmar aceleración";
}

}  // namespace wallet
