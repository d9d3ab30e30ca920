#include "wallet_core/fee_bump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/tx_signer.h"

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
  if (!(rate >= 1 && rate <= 2000)) throw ValueError("Comisión inválida");
  if (rate * static_cast<double>(s.vsize) <= static_cast<double>(s.fee))
    throw ValueError("La nueva comisión debe ser mayor que la del pago original (" +
                     two_decimals(static_cast<double>(s.fee) / static_cast<double>(s.vsize)) + " sat/vB)");
}

// The smallest fee a replacement of estimated size est may pay at rate: what
// the rate asks, what nodes ask for relaying it after all it evicts, and
// enough for its rate to beat the original's in whole sat/kvB. est is never
// below the signed size, so each bound holds for the true size as well.
std::int64_t least_fee(const StuckPayment& s, std::int64_t est, double rate) {
  const double asked = std::ceil(static_cast<double>(est) * rate);
  if (asked > static_cast<double>(bitcoin::MAX_MONEY)) throw ValueError("Comisión inválida");
  const std::int64_t relay = s.fee + s.descendant_fees + INCREMENTAL_RELAY_RATE * est;
  const std::int64_t beat = ((rate_per_kvb(s.fee, s.vsize) + 1) * est + 999) / 1000;
  return std::max({static_cast<std::int64_t>(asked), relay, beat});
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

// Signs and fills in the figures; refuses to hand out a transaction that
// breaks a replacement rule at its true size.
Replacement finish(const Account& acc, const StuckPayment& s, Replacement r, std::vector<bitcoin::TxOut> outputs,
                   std::optional<std::size_t> change_at, std::optional<std::pair<int, std::uint32_t>> change_pos) {
  std::int64_t out_sum = 0;
  for (const auto& o : outputs) out_sum += o.value;
  const bitcoin::Transaction tx = sign_spend(acc, r.coins, std::move(outputs));
  r.replaces = s.txid;
  r.old_fee = s.fee;
  r.old_vsize = s.vsize;
  r.evicted_fees = s.descendant_fees;
  r.evicted = s.descendants;
  r.tx.hex = bitcoin::to_hex(bitcoin::serialize(tx));
  r.tx.txid = bitcoin::txid(tx);
  r.tx.fee = sum_values(r.coins) - out_sum;
  r.tx.vsize = bitcoin::vsize(tx);
  r.tx.change = change_at ? tx.outputs[*change_at].value : 0;
  r.tx.amount = out_sum - r.tx.change;
  if (change_at)
    r.change_coin = Utxo{
        r.tx.txid, static_cast<std::uint32_t>(*change_at), r.tx.change, change_pos->first, change_pos->second, false};
  const std::int64_t vsize = *r.tx.vsize;
  if (r.tx.fee < s.fee + s.descendant_fees + INCREMENTAL_RELAY_RATE * vsize ||
      rate_per_kvb(r.tx.fee, vsize) <= rate_per_kvb(s.fee, s.vsize))
    throw std::logic_error("a replacement was built below the relay rules");
  return r;
}

}  // namespace

std::int64_t rate_per_kvb(std::int64_t fee, std::int64_t vsize) { return vsize > 0 ? fee * 1000 / vsize : 0; }

bool replaceable(const HistoryEntry& h) { return !h.confirmed && h.delta < 0; }

double preset_rate(const StuckPayment& s, std::optional<double> fast) {
  double r = static_cast<double>(s.fee) / static_cast<double>(std::max<std::int64_t>(s.vsize, 1)) + 1;
  if (fast && std::isfinite(*fast)) r = std::max(r, *fast);
  r = std::ceil(r * 10) / 10;
  return std::clamp(r, 1.0, 2000.0);
}

Replacement speed_up(const Account& acc, const StuckPayment& s, const std::vector<Utxo>& coins, double rate,
                     std::uint32_t change_index) {
  check_rate(s, rate);
  const std::optional<std::size_t> ch = change_output(s);
  const std::vector<bitcoin::TxOut>& outs = s.tx.outputs;
  Replacement r;
  r.kind = BumpKind::speed_up;
  r.coins = s.coins;
  r.change_before = ch ? outs[*ch].value : 0;
  for (std::size_t i = 0; i < outs.size(); ++i)
    if (i != ch) r.payment_before += outs[i].value;
  const std::int64_t n_in = static_cast<std::int64_t>(s.coins.size());

  if (ch) {
    // From the change: the same outputs, the change smaller.
    const std::int64_t fee = least_fee(s, vbytes(n_in, script_sizes(outs)), rate);
    const std::int64_t left = outs[*ch].value - (fee - s.fee);
    if (left >= DUST) {
      std::vector<bitcoin::TxOut> next = outs;
      next[*ch].value = left;
      r.source = FeeSource::change;
      return finish(acc, s, std::move(r), std::move(next), *ch, *s.ours[*ch]);
    }
    // Change too small to keep: as a payment does, it goes to the fee, if
    // that pays enough at the smaller size.
    std::vector<bitcoin::TxOut> without = outs;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(*ch));
    if (!without.empty() && outs[*ch].value >= least_fee(s, vbytes(n_in, script_sizes(without)), rate) - s.fee) {
      r.source = FeeSource::change_dropped;
      return finish(acc, s, std::move(r), std::move(without), std::nullopt, std::nullopt);
    }
  }

  // Confirmed coins of ours, largest first; nodes refuse a replacement that
  // brings in a new unconfirmed input.
  std::vector<Utxo> extra;
  const auto spent_already = [&](const Utxo& c) {
    return std::any_of(s.coins.begin(), s.coins.end(), [&](const Utxo& o) {
      return o.vout == c.vout && Txid::from_hex(o.txid) == Txid::from_hex(c.txid);
    });
  };
  for (const Utxo& c : coins)
    if (c.confirmed && c.value > 0 && Txid::from_hex(c.txid) != s.txid && !spent_already(c)) extra.push_back(c);
  std::stable_sort(extra.begin(), extra.end(), [](const Utxo& a, const Utxo& b) { return a.value > b.value; });
  std::vector<bitcoin::TxOut> with_change = outs;
  std::size_t change_at;
  std::pair<int, std::uint32_t> change_pos;
  if (ch) {
    change_at = *ch;
    change_pos = *s.ours[*ch];
  } else {
    change_at = with_change.size();
    with_change.push_back({0, bitcoin::address_to_script(acc.address(1, change_index))});
    change_pos = {1, change_index};
  }
  const std::int64_t payments = r.payment_before;
  std::int64_t added = 0;
  for (std::size_t k = 0; k < extra.size(); ++k) {
    r.added.push_back(extra[k]);
    added += extra[k].value;
    const std::int64_t in_sum = sum_values(s.coins) + added;
    const std::int64_t fee =
        least_fee(s, vbytes(n_in + static_cast<std::int64_t>(k) + 1, script_sizes(with_change)), rate);
    const std::int64_t left = in_sum - payments - fee;
    if (left < 0) continue;
    r.coins = s.coins;
    r.coins.insert(r.coins.end(), r.added.begin(), r.added.end());
    r.source = FeeSource::coins_added;
    if (left >= DUST) {
      std::vector<bitcoin::TxOut> next = with_change;
      next[change_at].value = left;
      return finish(acc, s, std::move(r), std::move(next), change_at, change_pos);
    }
    // Change this small would cost more to spend than it is worth.
    std::vector<bitcoin::TxOut> without = with_change;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(change_at));
    return finish(acc, s, std::move(r), std::move(without), std::nullopt, std::nullopt);
  }
  r.added.clear();
  r.coins = s.coins;

  if (!ch && outs.size() == 1) {
    // Everything went out in one payment: only that payment can pay more.
    const std::int64_t fee = least_fee(s, vbytes(n_in, script_sizes(outs)), rate);
    const std::int64_t amount = outs[0].value - (fee - s.fee);
    if (amount < DUST)
      throw ValueError("El pago no alcanza para esa comisión: quedaría por debajo del mínimo (546 sat)");
    std::vector<bitcoin::TxOut> next = outs;
    next[0].value = amount;
    r.source = FeeSource::payment_reduced;
    return finish(acc, s, std::move(r), std::move(next), std::nullopt, std::nullopt);
  }
  throw ValueError(
      "Saldo insuficiente para acelerar el pago: el cambio no cubre la nueva comisión y no hay "
      "monedas confirmadas que añadir");
}

Replacement cancel_payment(const Account& acc, const StuckPayment& s, double rate, std::uint32_t change_index) {
  check_rate(s, rate);
  const bitcoin::Bytes script = bitcoin::address_to_script(acc.address(1, change_index));
  const std::int64_t in_sum = sum_values(s.coins);
  const std::int64_t fee =
      least_fee(s, vbytes(static_cast<std::int64_t>(s.coins.size()), std::vector<std::size_t>{script.size()}), rate);
  const std::int64_t back = in_sum - fee;
  if (back < DUST) throw ValueError("No se puede cancelar: tras la comisión quedaría menos del mínimo (546 sat)");
  Replacement r;
  r.kind = BumpKind::cancel;
  r.source = FeeSource::cancelled;
  r.coins = s.coins;
  const std::optional<std::size_t> ch = change_output(s);
  r.change_before = ch ? s.tx.outputs[*ch].value : 0;
  for (std::size_t i = 0; i < s.tx.outputs.size(); ++i)
    if (i != ch) r.payment_before += s.tx.outputs[i].value;
  return finish(acc, s, std::move(r), {{back, script}}, 0, std::pair<int, std::uint32_t>{1, change_index});
}

}  // namespace wallet
