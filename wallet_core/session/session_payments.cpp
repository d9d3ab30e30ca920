// The session's payment road: plan on the owning thread, check the coins in
// the background, sign, broadcast in the background, then count the payment
// as pending until the services show it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "bitcoin/address.h"
#include "bitcoin/transaction.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/address_messages.h"
#include "wallet_core/paying/coin_check.h"
#include "wallet_core/paying/fee_notes.h"
#include "wallet_core/paying/frozen_coins.h"
#include "wallet_core/paying/payment_text.h"
#include "wallet_core/remote/sync.h"
#include "wallet_core/session/session.h"

namespace wallet {
namespace {

// Where the change of p sits in tx: the output of its value to the change
// address, found by script (a replacement keeps the original's order).
std::uint32_t change_vout(const bitcoin::Transaction& tx, const Payment& p, const Account* acc) {
  const bitcoin::Bytes script =
      acc ? bitcoin::address_to_script(acc->address(CHANGE, p.change_index)) : bitcoin::Bytes{};
  for (std::size_t i = 0; i < tx.outputs.size(); ++i)
    if (tx.outputs[i].value == p.tx.change && tx.outputs[i].script == script) return static_cast<std::uint32_t>(i);
  return 1;
}

// fn(), its ValueError said about field f.
template <class Fn>
auto in_field(Field f, Fn fn) {
  try {
    return fn();
  } catch (const FieldError&) {
    throw;
  } catch (const ValueError& e) {
    throw FieldError(f, e.what());
  }
}

}  // namespace

CheckedPlan CoinCheckTask::operator()() const {
  std::shared_ptr<const Services> services = services_;
  verify_coins(*acc_, plan_.plan.coins, *cache_,
               [services](const std::string& txid) { return services->prev_tx(txid); });
  return CheckedPlan(plan_);
}

std::uint32_t Session::receive_limit() const {
  const std::uint32_t next = state_ ? state_->next.at(RECEIVE) : 0;
  return next + static_cast<std::uint32_t>(GAP) - 1;
}

std::vector<Utxo> Session::spendable() const {
  if (!state_) return {};
  return pending_.coins(state_->utxos);
}

std::vector<Utxo> Session::payable() const {
  std::vector<Utxo> coins = spendable();
  std::erase_if(coins, [&](const Utxo& u) { return labels_.frozen(Outpoint::of(u)); });
  return coins;
}

Balance Session::balance() const {
  const std::vector<Utxo> coins = spendable();
  Balance b = balance_of(coins);
  // Each coin once, as balance_of counts them.
  std::set<Outpoint> seen;
  for (const Utxo& u : coins)
    if (const Outpoint op = Outpoint::of(u); labels_.frozen(op) && seen.insert(op).second) b.frozen += u.value;
  return b;
}

std::optional<PaymentPlan> Session::plan_payment(const PaymentForm& form) const {
  if (!state_ || !acc_) return std::nullopt;
  // A second payment planned now would not yet know which coins the first
  // one spends.
  if (sending_) throw ValueError("Hay un envío en curso; espera a que termine.");
  if (form.fee.empty()) throw FieldError(Field::fee, "Indica una comisión (sat/vB)");
  const double rate = in_field(Field::fee, [&] { return read_number(form.fee, "la comisión"); });
  // Both numbers are read before the rate is judged, so an unreadable amount
  // is reported first.
  const std::int64_t amount = form.all ? 0 : in_field(Field::amount, [&] { return parse_sats(form.amount, "el importe"); });
  if (!(rate >= MIN_FEE_RATE && rate <= MAX_FEE_RATE)) throw FieldError(Field::fee, "Comisión inválida");
  (void)in_field(Field::destination, [&] { return destination_script(form.to); });
  PaymentPlan p;
  const std::vector<Utxo> chosen = chosen_coins();
  p.chosen = !chosen.empty();
  // What is left is the money: too little of it, or an amount below the
  // minimum.
  p.plan = in_field(Field::amount, [&] {
    if (p.chosen) return plan_tx_from(chosen, form.to, amount, rate, form.all);
    std::vector<Utxo> frozen = spendable();
    std::erase_if(frozen, [&](const Utxo& u) { return !labels_.frozen(Outpoint::of(u)); });
    return plan_unfrozen(payable(), frozen, form.to, amount, rate, form.all);
  });
  p.label = clean_label(form.label);
  p.to = form.to;
  p.rate = rate;
  p.change_index = pending_.next_change(state_->next.at(CHANGE));
  return p;
}

std::optional<CoinCheckTask> Session::check_task(const PaymentPlan& plan) const {
  if (!acc_) return std::nullopt;
  return CoinCheckTask(plan, acc_->public_view(), services_, prev_txs_);
}

std::optional<Payment> Session::sign_payment(const CheckedPlan& checked) const {
  if (!acc_) return std::nullopt;
  const PaymentPlan& p = checked.plan();
  Payment out;
  out.tx = sign_tx(*acc_, p.plan, acc_->address(CHANGE, p.change_index));
  out.to = p.to;
  out.coins = p.plan.coins;
  out.change_index = p.change_index;
  out.rate = p.rate;
  out.label = p.label;
  return out;
}

std::string Session::payment_confirmation(const Payment& p) const {
  return payment_text(p.tx, p.to, fee_notes(p.tx, p.rate, fees_ ? std::optional<double>(fees_->fast) : std::nullopt));
}

SendTask Session::send_task(const Payment& p) {
  sending_ = ++sends_started_;
  return SendTask(p, sending_, services_);
}

Sent Session::sent(const SendOutcome& o) {
  if (sending_ == o.ticket) sending_ = 0;
  if (!o.txid) std::rethrow_exception(o.failure ? o.failure : std::make_exception_ptr(std::logic_error("no outcome")));
  const Payment& p = o.payment;
  const Txid& txid = *o.txid;
  bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(p.tx.hex));
  std::optional<Utxo> change;
  if (p.tx.change > 0) change = Utxo{txid, change_vout(tx, p, acc_.get()), p.tx.change, CHANGE, p.change_index, false};
  pending_.add(txid, p.coins, std::move(change), PendingSpends::Clock::now());
  // A replacement: the coins that the payment it replaces made (its change,
  // already in the last state) are gone with it.
  if (state_)
    std::erase_if(state_->utxos, [&](const Utxo& u) {
      const auto made_by = u.confirmed ? nullptr : prev_txs_->find(u.txid.hex());
      return made_by && made_by->inputs != tx.inputs &&
             std::any_of(made_by->inputs.begin(), made_by->inputs.end(), [&](const bitcoin::TxIn& a) {
               return std::any_of(tx.inputs.begin(), tx.inputs.end(),
                                  [&](const bitcoin::TxIn& b) { return a.prevout == b.prevout; });
             });
    });
  // The change may be spent before any service has this transaction: its
  // check then rests on the bytes signed here.
  prev_txs_->put(std::move(tx));

  // Then the record, which only vouches for the payment later: a failure to
  // write it is told, never undoes the counting above.
  Sent out{txid, {}};
  record_.add(record_of(
      p.tx.hex, p.tx.fee,
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  record_unsaved_ = true;
  if (record_book_.is_open()) {
    if (const std::string fault = save_record(); !fault.empty())
      out.note =
          "El pago se ha enviado, pero no se ha podido guardar en el registro de pagos de este equipo (" + fault + ").";
  }

  // Its label last, as it only describes the payment.
  if (!p.label.empty()) {
    if (!labels_book_.is_open()) {
      labels_unsaved_.emplace_back(txid, p.label);
    } else {
      try {
        LabelStore next = labels_;
        next.set_tx(txid, p.label);
        commit_labels(std::move(next));
      } catch (const std::exception& e) {
        if (!out.note.empty()) out.note += "\n";
        out.note += "El pago se ha enviado, pero no se ha podido guardar su concepto (" + std::string(e.what()) + ").";
      }
    }
  }
  return out;
}

}  // namespace wallet
