// The session's side of replacing a stuck payment: which rows qualify, the
// background reading of the original, and building its replacement.
#include <algorithm>

#include "wallet_core/session.h"
#include "wallet_core/stuck_payment.h"

namespace wallet {

StuckPayment StuckTask::operator()() const {
  const TxSource fetch = [this](const std::string& id) {
    return cache_->get(id, [this](const std::string& t) { return services_->prev_tx(t); });
  };
  return read_stuck_payment(txid_, st_, fetch);
}

bool Session::can_replace(const std::string& txid) const {
  if (!acc_ || !state_) return false;
  return std::any_of(state_->txs.begin(), state_->txs.end(),
                     [&](const HistoryEntry& h) { return h.txid == txid && replaceable(h); });
}

std::optional<StuckTask> Session::stuck_task(const std::string& txid) const {
  const std::optional<Txid> id = Txid::from_hex(txid);
  if (!id || !can_replace(txid)) return std::nullopt;
  return StuckTask(*id, *state_, services_, prev_txs_);
}

double Session::replacement_preset(const StuckPayment& s) const {
  return preset_rate(s, fees_ ? std::optional<double>(fees_->fast) : std::nullopt);
}

std::optional<Bump> Session::prepare_replacement(const StuckPayment& s, BumpKind kind, double rate) const {
  if (!acc_ || !state_) return std::nullopt;
  const std::uint32_t change_index = state_->next.at(1);
  Bump b;
  b.r = kind == BumpKind::speed_up ? speed_up(*acc_, s, state_->utxos, rate, change_index)
                                   : cancel_payment(*acc_, s, rate, change_index);
  b.payment.tx = b.r.tx;
  b.payment.coins = b.r.coins;
  b.payment.rate = rate;
  // What sent() counts as our change: the replacement's output to us, if any.
  b.payment.tx.change = b.r.change_coin ? b.r.change_coin->value : 0;
  if (b.r.change_coin) b.payment.change_index = b.r.change_coin->index;
  return b;
}

}  // namespace wallet
