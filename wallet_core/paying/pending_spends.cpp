/*
 * Keeps a list of sent payments, changed by add and settle and only read by the other methods. The
 * readers combine that list with what the caller holds from the last refresh, so they store
 * nothing themselves. Coins are matched by outpoint.
 */
#include "wallet_core/paying/pending_spends.h"

#include <algorithm>
#include <set>
#include <utility>

#include "wallet_core/outpoint.h"

namespace wallet {

void PendingSpends::add(const Txid& txid, const std::vector<Utxo>& spent, std::optional<Utxo> change,
                        Clock::time_point at) {
  std::set<Outpoint> inputs;
  for (const Utxo& u : spent) inputs.insert(Outpoint::of(u));
  std::erase_if(items_, [&](const Item& it) {
    return std::any_of(it.spent.begin(), it.spent.end(), [&](const Utxo& u) { return inputs.count(Outpoint::of(u)); });
  });
  // Appended after the conflicting items are gone, so no two items spend the same coin and coins()
  // lists change in the order of the add calls.
  items_.push_back({txid, spent, std::move(change), at});
}

void PendingSpends::settle(const WalletState& state, Clock::time_point refresh_started) {
  std::set<Txid> shown;
  for (const HistoryEntry& h : state.txs) shown.insert(h.txid);
  // With the limit at 20 minutes, a payment sent at 12:00 survives a refresh started at 12:19 and
  // goes with one started at 12:20. One sent after the refresh started gives a negative difference
  // and stays, since that refresh could not have seen it.
  std::erase_if(items_,
                [&](const Item& it) { return shown.count(it.txid) || refresh_started - it.sent >= UNSEEN_LIMIT; });
}

std::vector<Utxo> PendingSpends::coins(const std::vector<Utxo>& utxos) const {
  std::set<Outpoint> spent;
  for (const Item& it : items_)
    for (const Utxo& u : it.spent) spent.insert(Outpoint::of(u));
  // Change may appear both in utxos and in an item; the first sighting wins, so it is not counted
  // twice. Change that another pending payment spent is already in the spent set.
  std::set<Outpoint> listed;
  std::vector<Utxo> out;
  auto take = [&](const Utxo& u) {
    const Outpoint op = Outpoint::of(u);
    if (!spent.count(op) && listed.insert(op).second) out.push_back(u);
  };
  for (const Utxo& u : utxos) take(u);
  for (const Item& it : items_)
    if (it.change) take(*it.change);
  return out;
}

std::uint32_t PendingSpends::next_change(std::uint32_t next_change) const {
  // From 5, with pending change at 6 and then 5, the result is 7: the first raises it, the second
  // is already below it.
  for (const Item& it : items_)
    if (it.change && it.change->chain == CHANGE && it.change->index >= next_change) next_change = it.change->index + 1;
  return next_change;
}

std::optional<Txid> PendingSpends::spender_of(const Txid& txid) const {
  for (const Item& it : items_)
    if (std::any_of(it.spent.begin(), it.spent.end(), [&](const Utxo& u) { return u.txid == txid; })) return it.txid;
  return std::nullopt;
}

}  // namespace wallet
