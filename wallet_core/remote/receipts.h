// Which of the wallet's addresses each transaction paid, gathered from the
// address reports of a refresh: what lets a payment to a labelled address
// show that label, and a tiny coin on an address used before be told apart.
// Plain value; one thread at a time.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "wallet_core/remote/reports.h"
#include "wallet_core/txid.h"

namespace wallet {

class Receipts {
 public:
  // Notes, for each address of batch with a report in reports (a
  // fetch_addrs result), the transactions with an output to it. A report
  // that cannot be read is passed over: the scan that reads the same answer
  // reports it.
  void note(const AddressReports& reports, const std::vector<std::string>& batch);
  // The wallet's addresses that the transaction txid paid, in address order;
  // empty for one that paid none.
  const std::set<std::string>& paid(const Txid& txid) const;
  bool empty() const { return by_tx_.empty(); }
  bool operator==(const Receipts&) const = default;

 private:
  std::map<Txid, std::set<std::string>> by_tx_;
};

}  // namespace wallet
