/*
 * Gathers from address reports which of the addresses asked about each transaction pays, for
 * lookup by txid in either letter case.
 */
#include "wallet_core/receipts.h"

#include <exception>

#include "wallet_core/reports.h"

namespace wallet {
namespace {

// Changes only A to F, enough for hex: "AB12" becomes "ab12".
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void Receipts::note(const Json& answer, const std::vector<std::string>& batch) {
  for (const std::string& address : batch) {
    detail::Report report;
    try {
      report = detail::read_report(answer, address);
    } catch (const std::exception&) {
      // An unreadable report skips its own address only.
      continue;
    }
    for (const detail::TxItem& tx : report.txs)
      for (const detail::Flow& out : tx.outs)
        if (out.address == address) {
          by_tx_[lower(tx.txid)].insert(address);
          break;
        }
  }
}

const std::set<std::string>& Receipts::paid(const std::string& txid) const {
  // Static, so the reference returned for an unknown txid outlives the call.
  static const std::set<std::string> none;
  const auto it = by_tx_.find(lower(txid));
  return it == by_tx_.end() ? none : it->second;
}

}  // namespace wallet
