/*
 * Joins each coin with the history, receipts and labels to build display rows, and judges which
 * small coins may be tracking deposits. The history is first condensed into the earliest payers of
 * each address, and both public functions hand that map to the same test, so they agree for a
 * given address. Row building then fills each coin's row, tags it with its transaction's place in
 * the history, sorts by that tag and drops it.
 */
#include "wallet_core/book/coin_rows.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace wallet {
namespace {

// Unconfirmed transactions are later than every block.
std::int64_t when(const HistoryEntry& h) {
  // A missing or zero time counts as unconfirmed, so two such transactions tie at the maximum.
  return h.time && *h.time != 0 ? *h.time : std::numeric_limits<std::int64_t>::max();
}

// For each address, the two earliest transactions of the history that paid
// it: enough to find, for any one transaction, the earliest other one.
using Earliest = std::map<std::string, std::vector<std::pair<std::int64_t, Txid>>>;

Earliest earliest_payers(const WalletState& st, const Receipts& receipts) {
  Earliest out;
  for (const HistoryEntry& h : st.txs) {
    const Txid& id = h.txid;
    for (const std::string& a : receipts.paid(id)) {
      auto& two = out[a];
      // A transaction listed twice must not fill both slots and push out a different payer.
      if (std::any_of(two.begin(), two.end(), [&](const auto& e) { return e.second == id; })) continue;
      two.emplace_back(when(h), id);
      std::sort(two.begin(), two.end());
      // Payers at 300, 100 and 200 leave 100 and 200.
      if (two.size() > 2) two.pop_back();
    }
  }
  return out;
}

bool tracking(const Utxo& coin, const std::string& address, const WalletState& st, const Earliest& payers) {
  if (coin.value > TRACKING_LIMIT) return false;
  const Txid& id = coin.txid;
  const auto h = std::find_if(st.txs.begin(), st.txs.end(), [&](const HistoryEntry& e) { return e.txid == id; });
  if (h == st.txs.end() || h->delta <= 0) return false;
  const auto it = payers.find(address);
  if (it == payers.end()) return false;
  // Entries are in ascending time and at most one is the coin's own transaction, so the first
  // other one decides; an equal time counts as earlier.
  for (const auto& [at, other] : it->second)
    if (other != id) return at <= when(*h);
  return false;
}

}  // namespace

bool possible_tracking_deposit(const Utxo& coin, const std::string& address, const WalletState& st,
                               const Receipts& receipts) {
  // Rebuilds the payer map on every call; coin_rows builds it once for all its coins.
  return tracking(coin, address, st, earliest_payers(st, receipts));
}

std::vector<CoinRow> coin_rows(const std::vector<Utxo>& coins, const WalletState& st, const Receipts& receipts,
                               const LabelStore& labels, const std::set<Outpoint>& chosen,
                               const AddressOf& address_of) {
  std::map<Txid, std::size_t> place;  // txid -> position in the history, newest first
  // Places start at 1, leaving 0 for coins whose transaction the history lacks, which sorts them
  // first.
  for (std::size_t i = 0; i < st.txs.size(); ++i) place.emplace(st.txs[i].txid, i + 1);
  std::map<std::pair<Chain, std::uint32_t>, std::string> address_at;
  for (const auto& [address, position] : st.addrs) address_at.emplace(position, address);
  const Earliest payers = earliest_payers(st, receipts);

  std::vector<std::pair<std::size_t, CoinRow>> rows;
  for (const Utxo& c : coins) {
    const Outpoint op = Outpoint::of(c);
    CoinRow r;
    r.coin = c;
    r.outpoint = op;
    const auto known = address_at.find({c.chain, c.index});
    r.address = known != address_at.end() ? known->second : address_of(c.chain, c.index);
    r.label = labels.output(op);
    if (r.label.empty()) {
      r.label = labels.addr(r.address);
      r.address_label = !r.label.empty();
    }
    r.frozen = labels.frozen(op);
    r.chosen = chosen.count(op) != 0;
    r.tracking = tracking(c, r.address, st, payers);
    const auto p = place.find(c.txid);
    rows.emplace_back(p == place.end() ? 0 : p->second, std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // One place in the history is one transaction: its coins by output.
    // Coins the history lacks keep the order they came in (by age).
    return a.first != 0 && a.second.coin.vout < b.second.coin.vout;
  });
  std::vector<CoinRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

}  // namespace wallet
