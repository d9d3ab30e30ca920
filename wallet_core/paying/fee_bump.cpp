#include "wallet_core/paying/fee_bump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/payment_record.h"
#include "wallet_core/paying/tx_builder.h"
#include "wallet_core/paying/tx_signer.h"

namespace wallet {
namespace {

std::string two_decimals(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  return buf;
}

// Refuses what no replacement may use: a rate outside the send form's bounds,
// or one not above the original's (nodes refuse a replacement that pays a
// lower rate than what it replaces).
void check_rate(const StuckPayment& s, double rate) {
  if (!(rate >= MIN_FEE_RATE && rate <= MAX_FEE_RATE)) throw ValueError("Comisión inválida");
  if (rate * static_cast<double>(s.vsize) <= static_cast<double>(s.fee))
    throw ValueError("La nueva comisión debe ser mayor que la del pago original (" +
                     two_decimals(static_cast<double>(s.fee) / static_cast<double>(s.vsize)) + " sat/vB)");
}

// The smallest fee a replacement of estimated size est may pay at rate: what
// the rate asks, what nodes ask for relaying it after all it evicts
// (descendants counted or not), and enough for its rate to beat the
// original's in whole sat/kvB. est is never below the signed size, so each
// bound holds for the true size as well.
std::int64_t least_fee(const StuckPayment& s, std::int64_t est, double rate, bool with_descendants = true) {
  const double asked = std::ceil(static_cast<double>(est) * rate);
  if (asked > static_cast<double>(bitcoin::MAX_MONEY)) throw ValueError("Comisión inválida");
  const std::int64_t relay = s.fee + (with_descendants ? s.descendant_fees : 0) + INCREMENTAL_RELAY_RATE * est;
  const std::int64_t beat = ((rate_per_kvb(s.fee, s.vsize) + 1) * est + 999) / 1000;
  return std::max({static_cast<std::int64_t>(asked), relay, beat});
}

// The fee rules at the size chosen, for a plan about to be handed out:
// refuses a fee above what MAX_FEE_RATE allows at that size (only what the
// services say about descendants, or an original made elsewhere at a higher
// rate, can ask that), and notes what the descendants cost.
void settle_fee(const StuckPayment& s, std::int64_t est, ReplacementPlan& p) {
  const std::int64_t need = least_fee(s, est, p.rate);
  const std::int64_t cap = static_cast<std::int64_t>(std::ceil(MAX_FEE_RATE * static_cast<double>(est)));
  p.outbid_fees = need - least_fee(s, est, p.rate, false);
  if (need <= cap) return;
  std::string why = "No se puede sustituir este pago sin pasar del máximo de " + rate_text(MAX_FEE_RATE) +
                    " sat/vB: haría falta una comisión de " + btc(need) + " BTC (" +
                    two_decimals(static_cast<double>(need) / static_cast<double>(est)) + " sat/vB)";
  if (s.descendants > 0)
    why += ", de ellos " + btc(p.outbid_fees) + " BTC para superar la comisión de " +
           (s.descendants == 1 ? std::string("1 transacción posterior")
                               : std::to_string(s.descendants) + " transacciones posteriores") +
           " sin confirmar que, según el servicio, dependen de él";
  throw ValueError(why + ". No se ha firmado nada.");
}

std::int64_t sum_values(const std::vector<Utxo>& coins) {
  std::int64_t sum = 0;
  for (const Utxo& c : coins) sum += c.value;
  return sum;
}

std::vector<std::size_t> script_sizes(const std::vector<bitcoin::TxOut>& outs) {
  std::vector<std::size_t> sizes;
  for (const auto& o : outs) sizes.push_back(o.script.size());
  return sizes;
}

// The largest output paying our change chain, if any.
std::optional<std::size_t> change_output(const StuckPayment& s) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < s.tx.outputs.size(); ++i)
    if (s.ours[i] && s.ours[i]->first == 1 && (!found || s.tx.outputs[i].value > s.tx.outputs[*found].value)) found = i;
  return found;
}

// A plan for s with its figures of the original filled in.
ReplacementPlan start(const StuckPayment& s, BumpKind kind, double rate) {
  ReplacementPlan p;
  p.kind = kind;
  p.rate = rate;
  p.coins = s.coins;
  const std::optional<std::size_t> ch = change_output(s);
  p.change_before = ch ? s.tx.outputs[*ch].value : 0;
  for (std::size_t i = 0; i < s.tx.outputs.size(); ++i)
    if (i != ch) p.payment_before += s.tx.outputs[i].value;
  return p;
}

// Removes output i from the plan's outputs.
void drop_output(ReplacementPlan& p, std::size_t i) {
  p.outputs.erase(p.outputs.begin() + static_cast<std::ptrdiff_t>(i));
  p.ours.erase(p.ours.begin() + static_cast<std::ptrdiff_t>(i));
  p.change_at.reset();
}

}  // namespace

std::int64_t rate_per_kvb(std::int64_t fee, std::int64_t vsize) { return vsize > 0 ? fee * 1000 / vsize : 0; }

bool replaceable(const HistoryEntry& h) { return !h.confirmed && h.delta < 0; }

double preset_rate(const StuckPayment& s, std::optional<double> fast) {
  double r = static_cast<double>(s.fee) / static_cast<double>(std::max<std::int64_t>(s.vsize, 1)) + 1;
  if (fast && std::isfinite(*fast)) r = std::max(r, *fast);
  r = std::ceil(r * 10) / 10;
  return std::clamp(r, MIN_FEE_RATE, MAX_FEE_RATE);
}

ReplacementPlan plan_speed_up(const PublicAccount& acc, const StuckPayment& s, const std::vector<Utxo>& coins,
                              double rate, std::uint32_t change_index) {
  check_rate(s, rate);
  const std::optional<std::size_t> ch = change_output(s);
  const std::vector<bitcoin::TxOut>& outs = s.tx.outputs;
  const std::int64_t n_in = static_cast<std::int64_t>(s.coins.size());
  ReplacementPlan p = start(s, BumpKind::speed_up, rate);
  p.outputs = outs;
  p.ours = s.ours;

  if (ch) {
    // From the change: the same outputs, the change smaller.
    const std::int64_t est = vbytes(n_in, script_sizes(outs));
    const std::int64_t left = outs[*ch].value - (least_fee(s, est, rate) - s.fee);
    if (left >= DUST) {
      p.outputs[*ch].value = left;
      p.change_at = *ch;
      p.source = FeeSource::change;
      settle_fee(s, est, p);
      return p;
    }
    // Change too small to keep: as a payment does, it goes to the fee, if
    // that pays enough at the smaller size.
    std::vector<bitcoin::TxOut> without = outs;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(*ch));
    const std::int64_t smaller = vbytes(n_in, script_sizes(without));
    if (!without.empty() && outs[*ch].value >= least_fee(s, smaller, rate) - s.fee) {
      drop_output(p, *ch);
      p.source = FeeSource::change_dropped;
      settle_fee(s, smaller, p);
      return p;
    }
  }

  // Confirmed coins of ours, largest first; nodes refuse a replacement that
  // brings in a new unconfirmed input.
  std::vector<Utxo> extra;
  const auto spent_already = [&](const Utxo& c) {
    return std::any_of(s.coins.begin(), s.coins.end(),
                       [&](const Utxo& o) { return o.vout == c.vout && o.txid == c.txid; });
  };
  for (const Utxo& c : coins)
    if (c.confirmed && c.value > 0 && c.txid != s.txid && !spent_already(c)) extra.push_back(c);
  std::stable_sort(extra.begin(), extra.end(), [](const Utxo& a, const Utxo& b) { return a.value > b.value; });
  ReplacementPlan with_change = p;
  if (ch) {
    with_change.change_at = *ch;
  } else {
    with_change.change_at = with_change.outputs.size();
    with_change.outputs.push_back({0, bitcoin::address_to_script(acc.address(CHANGE, change_index))});
    with_change.ours.push_back(KeyPosition{CHANGE, change_index});
  }
  const std::int64_t payments = p.payment_before;
  std::int64_t added = 0;
  for (std::size_t k = 0; k < extra.size(); ++k) {
    with_change.added.push_back(extra[k]);
    added += extra[k].value;
    const std::int64_t in_sum = sum_values(s.coins) + added;
    const std::int64_t est = vbytes(n_in + static_cast<std::int64_t>(k) + 1, script_sizes(with_change.outputs));
    const std::int64_t left = in_sum - payments - least_fee(s, est, rate);
    if (left < 0) continue;
    ReplacementPlan q = with_change;
    q.coins.insert(q.coins.end(), q.added.begin(), q.added.end());
    q.source = FeeSource::coins_added;
    if (left >= DUST) {
      q.outputs[*q.change_at].value = left;
      settle_fee(s, est, q);
      return q;
    }
    // Change this small would cost more to spend than it is worth.
    drop_output(q, *with_change.change_at);
    settle_fee(s, est, q);
    return q;
  }

  if (!ch && outs.size() == 1) {
    // Everything went out in one payment: only that payment can pay more.
    const std::int64_t est = vbytes(n_in, script_sizes(outs));
    const std::int64_t amount = outs[0].value - (least_fee(s, est, rate) - s.fee);
    if (amount < DUST)
      throw ValueError("El pago no alcanza para esa comisión: quedaría por debajo del mínimo (546 sat)");
    p.outputs[0].value = amount;
    p.source = FeeSource::payment_reduced;
    settle_fee(s, est, p);
    return p;
  }
  throw ValueError(
      "Saldo insuficiente para acelerar el pago: el cambio no cubre la nueva comisión y no hay "
      "monedas confirmadas que añadir");
}

ReplacementPlan plan_cancel(const PublicAccount& acc, const StuckPayment& s, double rate, std::uint32_t change_index) {
  check_rate(s, rate);
  const bitcoin::Bytes script = bitcoin::address_to_script(acc.address(CHANGE, change_index));
  const std::int64_t est = vbytes(static_cast<std::int64_t>(s.coins.size()), std::vector<std::size_t>{script.size()});
  const std::int64_t back = sum_values(s.coins) - least_fee(s, est, rate);
  ReplacementPlan p = start(s, BumpKind::cancel, rate);
  p.source = FeeSource::cancelled;
  settle_fee(s, est, p);
  if (back < DUST) throw ValueError("No se puede cancelar: tras la comisión quedaría menos del mínimo (546 sat)");
  p.outputs = {{back, script}};
  p.ours = {KeyPosition{CHANGE, change_index}};
  p.change_at = 0;
  return p;
}

Replacement sign_replacement(const Account& acc, const StuckPayment& s, const ReplacementPlan& plan) {
  std::int64_t out_sum = 0;
  for (const auto& o : plan.outputs) out_sum += o.value;
  const bitcoin::Transaction tx = sign_spend(acc, plan.coins, plan.outputs);
  Replacement r;
  r.kind = plan.kind;
  r.source = plan.source;
  r.replaces = s.txid;
  r.recorded = s.recorded;
  r.old_fee = s.fee;
  r.old_vsize = s.vsize;
  r.evicted_fees = s.descendant_fees;
  r.evicted = s.descendants;
  r.outbid_fees = plan.outbid_fees;
  r.coins = plan.coins;
  r.added = plan.added;
  r.change_before = plan.change_before;
  r.payment_before = plan.payment_before;
  r.tx.hex = bitcoin::to_hex(bitcoin::serialize(tx));
  r.tx.txid = Txid::of(tx);
  r.tx.fee = sum_values(r.coins) - out_sum;
  r.tx.vsize = bitcoin::vsize(tx);
  r.tx.change = plan.change_at ? tx.outputs[*plan.change_at].value : 0;
  r.tx.amount = out_sum - r.tx.change;
  if (plan.change_at) {
    const KeyPosition pos = *plan.ours[*plan.change_at];
    r.change_coin =
        Utxo{r.tx.txid, static_cast<std::uint32_t>(*plan.change_at), r.tx.change, pos.first, pos.second, false};
  }
  for (std::size_t i = 0; i < tx.outputs.size(); ++i)
    r.outputs.push_back({output_address(tx.outputs[i].script), tx.outputs[i].value, plan.ours[i]});
  const std::int64_t vsize = *r.tx.vsize;
  if (r.tx.fee < s.fee + s.descendant_fees + INCREMENTAL_RELAY_RATE * vsize ||
      rate_per_kvb(r.tx.fee, vsize) <= rate_per_kvb(s.fee, s.vsize))
    throw std::logic_error("a replacement was built below the relay rules");
  return r;
}

}  // namespace wallet
