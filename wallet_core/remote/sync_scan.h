// The steps of a synchronisation that work on service answers alone: reading
// one batch's address reports into the state being built, and turning the
// transactions collected into the history. sync() drives them with requests;
// tests and fuzzing feed them answers directly. Internal to wallet_core.
// Plain data and pure functions: safe from any thread on separate states.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wallet_core/records.h"
#include "wallet_core/remote/reports.h"

namespace wallet::detail {

// The most addresses one refresh examines on a chain: far more than any
// wallet of one person uses, and few enough that a service claiming used
// addresses ever further ahead costs a bounded scan.
inline constexpr std::uint32_t MAX_CHAIN_SCAN = 10000;

// Throws ValueError, saying why the scan stops there, when the batch
// starting at index first of chain would pass MAX_CHAIN_SCAN.
void check_scan_length(Chain chain, std::uint64_t first);

// Each transaction once, at the position of its first report; a later report
// of the same txid replaces the content only.
class TxTable {
 public:
  void put(TxItem tx);
  const std::vector<TxItem>& items() const { return items_; }

 private:
  std::vector<TxItem> items_;
  std::map<Txid, std::size_t> pos_;
};

// What a scan has gathered so far.
struct ScanState {
  WalletState st;
  TxTable table;
  std::set<std::pair<Txid, std::uint32_t>> coins;  // (txid, vout) taken
  std::int64_t coin_total = 0;                     // sum of the coins' values
};

// Reads reports, the fetch_addrs result for batch (the addresses at indexes
// first, first + 1, ... of chain, in that order), into s, taking its
// records: every address into "addrs", and for each used one "next", its
// coins and its transactions. A coin (txid, vout) listed again, by the same
// or another report, is taken once. gap is the run of unused addresses
// before the batch; returns the run at its end. Throws AnswerError as
// AddressReports::at does, and when the coins add up to more than 21
// million BTC; s may then hold part of the batch and must be dropped.
int take_batch(ScanState& s, AddressReports& reports, const std::vector<std::string>& batch, Chain chain,
               std::uint32_t first, int gap);

// The wallet state with its history: each transaction's delta against every
// examined address, newest first (unconfirmed ones ahead of all), and what
// the unconfirmed ones spend. Throws
// AnswerError when a transaction moves more than 21 million BTC.
WalletState finish(ScanState s);

}  // namespace wallet::detail
