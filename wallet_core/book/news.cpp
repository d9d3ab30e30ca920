/*
 * Turns successive wallet states into at most two Spanish notices, one for money in and one for
 * sent payments confirmed. NewsWatch::note compares each entry with the history kept from the
 * previous call, skips events already told, and records the rest before counting them. The helpers
 * then word the totals, with or without amounts. Because state carries over between calls, states
 * must arrive in the order they were taken.
 */
#include "wallet_core/book/news.h"

#include <algorithm>
#include <cstdint>

#include "bitcoin/amount.h"
#include "wallet_core/amount_text.h"

namespace wallet {
namespace {

// Adds without passing all the money there is, whatever a service claims.
std::int64_t capped_sum(std::int64_t a, std::int64_t b) {
  const std::int64_t cap = bitcoin::MAX_MONEY;
  a = std::clamp<std::int64_t>(a, 0, cap);
  b = std::clamp<std::int64_t>(b, 0, cap);
  // Comparing with cap - b avoids forming a sum above the cap: with a = cap - 5 and b = 10, a
  // exceeds cap - 10, so cap is returned.
  return a > cap - b ? cap : a + b;
}

Notice received_notice(std::size_t n, std::int64_t sats, bool with_amounts) {
  if (n == 1)
    return {"Pago recibido", with_amounts ? "Ha llegado un pago de " + btc(sats) + " BTC a tu wallet."
                                          : "Ha llegado un pago a tu wallet."};
  const std::string count = std::to_string(n);
  return {"Pagos recibidos", with_amounts ? "Han llegado " + count + " pagos a tu wallet: " + btc(sats) + " BTC en total."
                                          : "Han llegado " + count + " pagos a tu wallet."};
}

Notice confirmed_notice(std::size_t n, std::int64_t sats, bool with_amounts) {
  if (n == 1)
    return {"Pago confirmado", with_amounts ? "Tu pago de " + btc(sats) + " BTC ya está confirmado."
                                            : "Uno de tus pagos ya está confirmado."};
  const std::string count = std::to_string(n);
  return {"Pagos confirmados", with_amounts
                                   ? count + " de tus pagos ya están confirmados: " + btc(sats) + " BTC en total."
                                   : count + " de tus pagos ya están confirmados."};
}

}  // namespace

void NewsWatch::remember(Kind k, const Txid& txid) {
  // A pair must not be queued twice, or dropping its older copy below would forget an event still
  // in the queue.
  if (!told_.insert({k, txid}).second) return;
  told_order_.emplace_back(k, txid);
  if (told_order_.size() > REMEMBERED) {
    told_.erase(told_order_.front());
    told_order_.pop_front();
  }
}

std::vector<Notice> NewsWatch::note(const WalletState& st, bool with_amounts) {
  std::map<Txid, bool> now;
  for (const HistoryEntry& h : st.txs) now[h.txid] = h.confirmed;
  // An unset seen_ differs from an empty map: after a first call with no transactions, a payment
  // in the second is news.
  const bool learning = !seen_.has_value();
  std::size_t received = 0, confirmed = 0;
  std::int64_t received_sats = 0, confirmed_sats = 0;
  if (!learning) {
    for (const HistoryEntry& h : st.txs) {
      const auto before = seen_->find(h.txid);
      if (h.delta > 0 && before == seen_->end() && !told(RECEIVED, h.txid)) {
        remember(RECEIVED, h.txid);
        ++received;
        received_sats = capped_sum(received_sats, h.delta);
      }
      // A payment absent from the previous history counts as not confirmed then, so one first seen
      // already confirmed is still told.
      const bool was_confirmed = before != seen_->end() && before->second;
      if (h.delta < 0 && h.confirmed && !was_confirmed && !told(CONFIRMED, h.txid)) {
        remember(CONFIRMED, h.txid);
        ++confirmed;
        // What left the wallet: the payment and its fee.
        confirmed_sats = capped_sum(confirmed_sats, h.delta == INT64_MIN ? bitcoin::MAX_MONEY : -h.delta);
      }
    }
  }
  seen_ = std::move(now);
  std::vector<Notice> out;
  if (received > 0) out.push_back(received_notice(received, received_sats, with_amounts));
  if (confirmed > 0) out.push_back(confirmed_notice(confirmed, confirmed_sats, with_amounts));
  return out;
}

}  // namespace wallet
