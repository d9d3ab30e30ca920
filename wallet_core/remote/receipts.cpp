#include "wallet_core/remote/receipts.h"

#include <exception>

#include "wallet_core/remote/reports.h"

namespace wallet {
void Receipts::note(const Json& answer, const std::vector<std::string>& batch) {
  for (const std::string& address : batch) {
    detail::Report report;
    try {
      report = detail::read_report(answer, address);
    } catch (const std::exception&) {
      continue;
    }
    for (const detail::TxItem& tx : report.txs)
      for (const detail::Flow& out : tx.outs)
        if (out.address == address) {
          by_tx_[tx.txid].insert(address);
          break;
        }
  }
}

const std::set<std::string>& Receipts::paid(const Txid& txid) const {
  static const std::set<std::string> none;
  const auto it = by_tx_.find(txid);
  return it == by_tx_.end() ? none : it->second;
}

}  // namespace wallet
