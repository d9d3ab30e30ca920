// The session's payment road: plan on the owning thread, check the coins in
// the background, sign, broadcast in the background, then count the payment
// as pending until the services show it.
#include <utility>

#include "bitcoin/transaction.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/coin_check.h"
#include "wallet_core/errors.h"
#include "wallet_core/session.h"
#include "wallet_core/sync.h"

namespace wallet {

CheckedPlan CoinCheckTask::operator()() const {
  std::shared_ptr<const Services> services = services_;
  verify_coins(*acc_, plan_.plan.coins, *cache_,
               [services](const std::string& txid) { return services->prev_tx(txid); });
  return CheckedPlan(plan_);
}

std::uint32_t Session::receive_limit() const {
  const std::uint32_t next = state_ ? state_->next.at(0) : 0;
  return next + static_cast<std::uint32_t>(GAP) - 1;
}

std::vector<Utxo> Session::spendable() const {
  if (!state_) return {};
  return pending_.coins(state_->utxos);
}

Balance Session::balance() const { return balance_of(spendable()); }

std::optional<PaymentPlan> Session::plan_payment(const PaymentForm& form) const {
  if (!state_ || !acc_) return std::nullopt;
  // A second payment planned now would not yet know which coins the first
  // one spends.
  if (sending_) throw ValueError("Hay un envío en curso; espera a que termine.");
  if (form.fee.empty()) throw ValueError("Indica una comisión (sat/vB)");
  const double rate = read_number(form.fee, "la comisión");
  // Both numbers are read before the rate is judged, so an unreadable amount
  // is reported first.
  const std::int64_t amount = form.all ? 0 : parse_sats(form.amount, "el importe");
  if (!(rate >= 1 && rate <= 2000)) throw ValueError("Comisión inválida");
  PaymentPlan p;
  p.plan = plan_tx(spendable(), form.to, amount, rate, form.all);
  p.to = form.to;
  p.rate = rate;
  p.change_index = pending_.next_change(state_->next.at(1));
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
  out.tx = sign_tx(*acc_, p.plan, acc_->address(1, p.change_index));
  out.to = p.to;
  out.coins = p.plan.coins;
  out.change_index = p.change_index;
  out.rate = p.rate;
  return out;
}

SendTask Session::send_task(const Payment& p) {
  sending_ = true;
  return SendTask(p.tx.hex, p.tx.txid, services_);
}

void Session::sent(const Payment& p, const Txid& txid) {
  sending_ = false;
  std::optional<Utxo> change;
  if (p.tx.change > 0) change = Utxo{txid.hex(), 1, p.tx.change, 1, p.change_index, false};
  pending_.add(txid.hex(), p.coins, std::move(change), PendingSpends::Clock::now());
  // The change may be spent before any service has this transaction: its
  // check then rests on the bytes signed here.
  prev_txs_->put(bitcoin::parse(bitcoin::from_hex(p.tx.hex)));
}

}  // namespace wallet
