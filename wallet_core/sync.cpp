// The gap-limit scan and the history built from it. Everything is collected
// in locals and returned at the end, so a failure anywhere leaves no partial
// state behind.
#include "wallet_core/sync.h"

#include <algorithm>
#include <unordered_map>

#include "wallet_core/reports.h"

namespace wallet {
namespace {

// Unconfirmed transactions (no time, or time 0) sort ahead of every block.
constexpr std::int64_t NO_TIME_KEY = 9'000'000'000'000;

// Normal (non-hardened) BIP-32 indexes end here.
constexpr std::uint64_t INDEX_LIMIT = 0x80000000u;

// Each transaction once, at the position of its first report; a later report
// of the same txid replaces the content only.
class TxTable {
 public:
  void put(detail::TxItem tx) {
    const auto [it, fresh] = pos_.try_emplace(tx.txid, items_.size());
    if (fresh) items_.push_back(std::move(tx));
    else items_[it->second] = std::move(tx);
  }
  const std::vector<detail::TxItem>& items() const { return items_; }

 private:
  std::vector<detail::TxItem> items_;
  std::unordered_map<std::string, std::size_t> pos_;
};

// Sum of the flows that touch the wallet's addresses. No real transaction
// moves more than 21 million BTC, which also keeps the sum from overflowing.
std::int64_t sum_mine(const std::vector<detail::Flow>& flows, const WalletState& st,
                      const std::string& txid) {
  std::int64_t total = 0;
  for (const detail::Flow& f : flows) {
    if (!st.addrs.contains(f.address)) continue;
    total += f.value;  // both at most MAX_MONEY: cannot overflow
    if (total > detail::MAX_MONEY)
      throw AnswerError("Respuesta del servicio no válida: la transacción " + txid +
                        " mueve más de 21 millones de BTC");
  }
  return total;
}

void scan_chain(const Account& acc, int chain, const Endpoints& ep, WalletState& st, TxTable& table) {
  std::uint32_t index = 0;
  int gap = 0;
  // The gap is compared only after a whole batch: a chain is scanned in
  // batches of GAP until one holds no used address.
  while (gap < GAP) {
    if (index + static_cast<std::uint64_t>(GAP) > INDEX_LIMIT)
      throw AnswerError("Respuesta del servicio no válida: demasiadas direcciones usadas");
    std::vector<std::string> batch;
    batch.reserve(GAP);
    for (int k = 0; k < GAP; ++k) batch.push_back(acc.address(chain, index + k));
    const Json answer = fetch_addrs(batch, ep);
    for (int k = 0; k < GAP; ++k) {
      const std::uint32_t i = index + k;
      detail::Report r = detail::read_report(answer, batch[k]);
      st.addrs[batch[k]] = {chain, i};
      if (!r.used) {
        ++gap;
        continue;
      }
      gap = 0;
      st.next[chain] = i + 1;
      for (const detail::CoinItem& c : r.utxos)
        st.utxos.push_back(Utxo{c.txid, c.vout, c.value, chain, i, c.confirmed});
      for (detail::TxItem& tx : r.txs) table.put(std::move(tx));
    }
    index += GAP;
  }
}

}  // namespace

WalletState sync(const Account& acc, const Endpoints& ep) {
  WalletState st;
  TxTable table;
  for (int chain : {0, 1}) scan_chain(acc, chain, ep, st, table);

  // Deltas against every examined address of both chains, used or not; an
  // address beyond the scanned range is not the wallet's for this purpose.
  st.txs.reserve(table.items().size());
  for (const detail::TxItem& tx : table.items()) {
    const std::int64_t in = sum_mine(tx.ins, st, tx.txid);
    const std::int64_t out = sum_mine(tx.outs, st, tx.txid);
    st.txs.push_back(HistoryEntry{tx.txid, out - in, tx.confirmed, tx.time});
  }
  const auto key = [](const HistoryEntry& e) {
    return e.time && *e.time != 0 ? *e.time : NO_TIME_KEY;
  };
  std::stable_sort(st.txs.begin(), st.txs.end(),
                   [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) > key(b); });
  return st;
}

}  // namespace wallet
