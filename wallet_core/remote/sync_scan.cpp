#include "wallet_core/remote/sync_scan.h"

#include <algorithm>

#include "wallet_core/errors.h"
#include "wallet_core/remote/sync.h"

namespace wallet::detail {
namespace {

// Unconfirmed transactions (no time, or time 0) sort ahead of every block.
constexpr std::int64_t NO_TIME_KEY = 9'000'000'000'000;

// Sum of the flows that touch the wallet's addresses. No real transaction
// moves more than 21 million BTC, which also keeps the sum from overflowing.
std::int64_t sum_mine(const std::vector<Flow>& flows, const WalletState& st, const Txid& txid) {
  std::int64_t total = 0;
  for (const Flow& f : flows) {
    if (!st.addrs.contains(f.address)) continue;
    total += f.value;  // both at most MAX_MONEY: cannot overflow
    if (total > MAX_MONEY)
      throw AnswerError("Respuesta del servicio no válida: la transacción " + txid.hex() +
                        " mueve más de 21 millones de BTC");
  }
  return total;
}

}  // namespace

void check_scan_length(Chain chain, std::uint64_t first) {
  if (first + GAP <= MAX_CHAIN_SCAN) return;
  throw ValueError("El servicio dice que esta wallet ha usado más de " + std::to_string(MAX_CHAIN_SCAN) +
                   " direcciones de " + (chain == RECEIVE ? "recepción" : "cambio") +
                   ". La wallet no revisa tantas en una actualización y no mostrará un saldo a medias; si no "
                   "las has usado, el servicio da datos erróneos.");
}

void TxTable::put(TxItem tx) {
  const auto [it, fresh] = pos_.try_emplace(tx.txid, items_.size());
  if (fresh)
    items_.push_back(std::move(tx));
  else
    items_[it->second] = std::move(tx);
}

int take_batch(ScanState& s, AddressReports& reports, const std::vector<std::string>& batch, Chain chain,
               std::uint32_t first, int gap) {
  for (std::size_t k = 0; k < batch.size(); ++k) {
    const std::uint32_t i = first + static_cast<std::uint32_t>(k);
    Report r = reports.take(batch[k]);
    s.st.addrs[batch[k]] = {chain, i};
    if (!r.used) {
      ++gap;
      continue;
    }
    gap = 0;
    s.st.next[chain] = i + 1;
    for (const CoinItem& c : r.utxos) {
      // The same coin twice would count twice in the balance and be offered
      // twice to the builder, which would then spend it twice.
      if (!s.coins.emplace(c.txid, c.vout).second) continue;
      // Each value is at most MAX_MONEY, so the sum cannot overflow first.
      if (c.value > MAX_MONEY - s.coin_total)
        throw AnswerError("Respuesta del servicio no válida: las monedas suman más de 21 millones de BTC");
      s.coin_total += c.value;
      s.st.utxos.push_back(Utxo{c.txid, c.vout, c.value, chain, i, c.confirmed});
    }
    for (TxItem& tx : r.txs) s.table.put(std::move(tx));
  }
  return gap;
}

WalletState finish(ScanState s) {
  WalletState& st = s.st;
  // Deltas against every examined address of both chains, used or not; an
  // address beyond the scanned range is not the wallet's for this purpose.
  st.txs.reserve(s.table.items().size());
  for (const TxItem& tx : s.table.items()) {
    const std::int64_t in = sum_mine(tx.ins, st, tx.txid);
    const std::int64_t out = sum_mine(tx.outs, st, tx.txid);
    const std::int64_t delta = out - in;
    // A fee concerns the wallet only when the wallet paid it.
    st.txs.push_back(HistoryEntry{tx.txid, delta, tx.confirmed, tx.time, delta < 0 ? tx.fee : std::nullopt});
    if (!tx.confirmed && tx.spends_known) st.spends[tx.txid] = tx.spends;
  }
  const auto key = [](const HistoryEntry& e) { return e.time && *e.time != 0 ? *e.time : NO_TIME_KEY; };
  std::stable_sort(st.txs.begin(), st.txs.end(),
                   [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) > key(b); });
  return std::move(st);
}

}  // namespace wallet::detail
