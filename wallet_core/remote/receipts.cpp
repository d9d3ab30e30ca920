/*
 * Indexes the wallet's addresses by the transaction that paid them; batches only add to the index,
 * and noting a pair twice changes nothing, since the addresses form a set.
 */
#include "wallet_core/remote/receipts.h"

#include <exception>

namespace wallet {

void Receipts::note(const AddressReports& reports, const std::vector<std::string>& batch) {
  for (const std::string& address : batch) {
    const detail::Report* report = nullptr;
    try {
      report = &reports.at(address);
    } catch (const std::exception&) {
      continue;
    }
    for (const detail::TxItem& tx : report->txs)
      for (const detail::Flow& out : tx.outs)
        if (out.address == address) {
          by_tx_[tx.txid].insert(address);
          break;
        }
  }
}

const std::set<std::string>& Receipts::paid(const Txid& txid) const {
  // Returned by reference, so it must outlive the call.
  static const std::set<std::string> none;
  const auto it = by_tx_.find(txid);
  return it == by_tx_.end() ? none : it->second;
}

}  // namespace wallet
