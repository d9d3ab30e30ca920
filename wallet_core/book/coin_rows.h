// The coins as the "Monedas" list shows them: newest first, each with its
// address, label, frozen and chosen state, and whether it may be a tracking
// deposit. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "wallet_core/book/labels.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/receipts.h"

namespace wallet {

// A coin of this many satoshis or fewer that someone else sent to an address
// already paid before may be a tracking deposit: spent together with the
// user's other coins, it would tie them to that address for whoever sent it.
inline constexpr std::int64_t TRACKING_LIMIT = 1000;

struct CoinRow {
  Utxo coin;
  Outpoint outpoint;
  std::string address;         // where the coin sits
  std::string label;           // the coin's own label, or else its address's
  bool address_label = false;  // label is the address's
  bool frozen = false;
  bool chosen = false;
  bool tracking = false;  // a possible tracking deposit
};

// The address of a key position of the wallet.
using AddressOf = std::function<std::string(int chain, std::uint32_t index)>;

// True when coin is worth at most TRACKING_LIMIT, came in a transaction of
// st's history that paid the wallet (delta > 0: none of its own payments or
// their change), and another transaction of that history, not later than
// it, had already paid address.
bool possible_tracking_deposit(const Utxo& coin, const std::string& address, const WalletState& st,
                               const Receipts& receipts);

// coins newest first: in the order of their transactions in st's history,
// those the history does not list yet (the change of a payment just sent)
// ahead of all; coins of one transaction by output. chosen and frozen come from the sets given.
std::vector<CoinRow> coin_rows(const std::vector<Utxo>& coins, const WalletState& st, const Receipts& receipts,
                               const LabelStore& labels, const std::set<Outpoint>& chosen, const AddressOf& address_of);

}  // namespace wallet
