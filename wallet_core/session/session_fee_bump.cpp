// The session's side of replacing a stuck payment: which rows qualify, the
// background reading of the original, planning its replacement from coins no
// pending payment spends, checking what it adds, and signing it.
#include <algorithm>

#include "wallet_core/errors.h"
#include "wallet_core/paying/coin_check.h"
#include "wallet_core/paying/replacement_text.h"
#include "wallet_core/paying/stuck_payment.h"
#include "wallet_core/session/session.h"

namespace wallet {

StuckPayment StuckTask::operator()() const {
  const TxSource fetch = [this](const std::string& id) -> std::shared_ptr<const bitcoin::Transaction> {
    // The recorded bytes are the ones the user confirmed; the services are
    // not asked for them.
    if (recorded_ && Txid::from_hex(id) == txid_) return std::make_shared<const bitcoin::Transaction>(*recorded_);
    return cache_->get(id, [this](const std::string& t) { return services_->prev_tx(t); });
  };
  StuckPayment s = read_stuck_payment(txid_, st_, fetch);
  s.recorded = recorded_.has_value();
  if (!s.recorded) check_signed_by_us(*acc_, s);
  return s;
}

CheckedReplacement ReplacementCheckTask::operator()() const {
  std::shared_ptr<const Services> services = services_;
  verify_coins(*acc_, plan_.added, *cache_, [services](const std::string& txid) { return services->prev_tx(txid); });
  return CheckedReplacement(stuck_, plan_);
}

bool Session::can_replace(const Txid& txid) const {
  if (!acc_ || !state_ || replaced_by(txid)) return false;
  return std::any_of(state_->txs.begin(), state_->txs.end(),
                     [&](const HistoryEntry& h) { return h.txid == txid && replaceable(h); });
}

std::optional<Txid> Session::replaced_by(const Txid& txid) const {
  if (const RecordedPayment* p = record_.find(txid)) return p->replaced_by;
  // One made elsewhere: by its bytes, when a reading of it left them here.
  if (const auto tx = prev_txs_->find(txid.hex())) return record_.replacement_of(txid, *tx);
  return std::nullopt;
}

void Session::refuse_replaced(const StuckPayment& s) const {
  // Our own record, not the services' word: a service that hides a
  // cancellation and shows the payment still waiting must not get the
  // payment made after all.
  if (const std::optional<Txid> later = record_.replacement_of(s.txid, s.tx))
    throw ValueError("El pago " + later->hex() +
                     ", hecho en este equipo, gasta las mismas monedas que este: este pago ya está sustituido "
                     "(acelerado o cancelado) y no se puede volver a sustituir, porque se desharía aquella "
                     "sustitución. No se ha firmado nada.");
}

std::optional<StuckTask> Session::stuck_task(const Txid& txid) const {
  if (!can_replace(txid)) return std::nullopt;
  std::optional<bitcoin::Transaction> recorded;
  if (const RecordedPayment* p = record_.find(txid)) recorded = bitcoin::parse(bitcoin::from_hex(p->hex));
  return StuckTask(txid, *state_, std::move(recorded), acc_->public_view(), services_, prev_txs_);
}

double Session::replacement_preset(const StuckPayment& s) const {
  return preset_rate(s, fees_ ? std::optional<double>(fees_->fast) : std::nullopt);
}

std::optional<ReplacementCheckTask> Session::plan_replacement(const StuckPayment& s, BumpKind kind, double rate) const {
  if (!acc_ || !state_) return std::nullopt;
  if (sending_) throw ValueError("Hay un envío en curso; espera a que termine.");
  refuse_replaced(s);
  // A payment of ours not yet seen by any refresh may already spend this
  // one's change: replacing this one would undo it.
  if (const std::optional<Txid> child = pending_.spender_of(s.txid))
    throw ValueError("El pago " + child->hex() +
                     ", posterior y sin confirmar, gasta el cambio de este pago. "
                     "Acelere ese pago en su lugar: así se confirman los dos.");
  const std::uint32_t change_index = pending_.next_change(state_->next.at(CHANGE));
  const PublicAccount& pub = *acc_->public_view();
  // Frozen coins are never added to pay a speed-up.
  ReplacementPlan plan = kind == BumpKind::speed_up ? plan_speed_up(pub, s, payable(), rate, change_index)
                                                    : plan_cancel(pub, s, rate, change_index);
  return ReplacementCheckTask(s, std::move(plan), acc_->public_view(), services_, prev_txs_);
}

std::optional<Bump> Session::sign_replacement(const CheckedReplacement& checked) const {
  if (!acc_) return std::nullopt;
  // Again: another replacement may have gone out while the coins were checked.
  refuse_replaced(checked.stuck());
  Bump b;
  b.r = wallet::sign_replacement(*acc_, checked.stuck(), checked.plan());
  b.payment.tx = b.r.tx;
  b.payment.coins = b.r.coins;
  b.payment.rate = checked.plan().rate;
  // The replacement is the same payment: it keeps the original's label.
  b.payment.label = labels_.tx(checked.stuck().txid);
  // What sent() counts as our change: the replacement's output to us, if any.
  b.payment.tx.change = b.r.change_coin ? b.r.change_coin->value : 0;
  if (b.r.change_coin) b.payment.change_index = b.r.change_coin->index;
  return b;
}

std::string Session::replacement_confirmation(const Bump& b) const {
  return replacement_text(b.r, b.payment.rate, fees_ ? std::optional<double>(fees_->fast) : std::nullopt);
}

}  // namespace wallet
