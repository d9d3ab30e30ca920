// What changed in the wallet's history from one refresh to the next, told
// once: a payment to the wallet that appeared, and a payment of the wallet's
// own that was confirmed. The window shows each notice as a desktop
// notification. Belongs to one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wallet_core/records.h"
#include "wallet_core/txid.h"

namespace wallet {

// One notification: a short title and one sentence.
struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

class NewsWatch {
 public:
  // How many told events are remembered, so that a transaction that leaves
  // the history for a refresh and comes back is not told again.
  static constexpr std::size_t REMEMBERED = 1000;

  // The notices for what st's history shows that the history last seen did
  // not: payments received (delta > 0) new to it, and payments sent
  // (delta < 0) confirmed now but not then; at most one notice of each kind,
  // counting them when there are several. Each event is told once. The
  // first call only learns the history. Amounts are left out when
  // with_amounts is false (the wallet is locked).
  std::vector<Notice> note(const WalletState& st, bool with_amounts);

 private:
  enum Kind { RECEIVED, CONFIRMED };
  bool told(Kind k, const Txid& txid) const { return told_.count({k, txid}) > 0; }
  void remember(Kind k, const Txid& txid);

  // The history last seen: each transaction and whether it was confirmed.
  std::optional<std::map<Txid, bool>> seen_;
  std::set<std::pair<Kind, Txid>> told_;
  std::deque<std::pair<Kind, Txid>> told_order_;  // oldest first, for the bound
};

}  // namespace wallet
