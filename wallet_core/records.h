// Plain records shared by synchronisation, the transaction builder and the
// interface. Member names follow the JSON member names of the services.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wallet_core/txid.h"

namespace wallet {

// The account's two chains of addresses, numbered as the derivation path's
// fourth level: a Chain converts to that number where a key is derived.
enum Chain : int { RECEIVE = 0, CHANGE = 1 };

// A spendable coin of the wallet.
struct Utxo {
  Txid txid;
  std::uint32_t vout = 0;
  std::int64_t value = 0;  // satoshis
  Chain chain = RECEIVE;
  std::uint32_t index = 0;
  bool confirmed = false;
  bool operator==(const Utxo&) const = default;
};

// One transaction's net effect on the wallet.
struct HistoryEntry {
  Txid txid;
  std::int64_t delta = 0;  // received minus spent, satoshis
  bool confirmed = false;
  std::optional<std::int64_t> time;  // block time, empty while unconfirmed
  // The fee the wallet paid, satoshis: kept only for its own payments
  // (delta < 0) and only when the service reported it.
  std::optional<std::int64_t> fee;
  bool operator==(const HistoryEntry&) const = default;
};

// The result of a synchronisation.
struct WalletState {
  std::map<std::string, std::pair<Chain, std::uint32_t>> addrs;  // address -> (chain, index)
  std::vector<Utxo> utxos;
  std::vector<HistoryEntry> txs;                                   // newest first
  std::map<Chain, std::uint32_t> next{{RECEIVE, 0}, {CHANGE, 0}};  // index after highest used
  // For each unconfirmed transaction of txs whose inputs the services all
  // listed, the outputs (txid, vout) they spend: what tells, without
  // fetching them all, which may hang on a payment of ours.
  std::map<Txid, std::vector<std::pair<Txid, std::uint32_t>>> spends;
  bool operator==(const WalletState&) const = default;
};

// A signed transaction and the figures the user confirms.
struct BuiltTx {
  std::string hex;
  Txid txid;
  std::int64_t fee = 0;
  std::int64_t amount = 0;
  std::int64_t change = 0;
  std::optional<std::int64_t> vsize;
};

}  // namespace wallet
