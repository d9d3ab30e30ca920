// Payments the wallet has broadcast but the services do not show yet: the
// coins they spent and the change they will give back. Lets the next payment
// and the balance shown count a payment at once, before any refresh has
// seen it. Plain value; one thread at a time (the session's).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wallet_core/records.h"

namespace wallet {

class PendingSpends {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a payment the services never show stays pending. An accepted
  // transaction shows in the services' mempool view within seconds; twenty
  // minutes (two blocks on average) leaves room for a slow index while
  // giving back, in the same sitting, coins whose payment the network
  // dropped.
  static constexpr std::chrono::minutes UNSEEN_LIMIT{20};

  // Records a payment with id txid that spent `spent`, with
  // `change` (if any) as a new unconfirmed coin of ours. An earlier pending
  // payment spending any of the same coins is dropped: this one replaces it.
  void add(const Txid& txid, const std::vector<Utxo>& spent, std::optional<Utxo> change, Clock::time_point at);

  // Ends each pending payment that state's history shows (the services now
  // count it) or that was sent UNSEEN_LIMIT or more before the refresh that
  // produced state started (the network does not know it).
  void settle(const WalletState& state, Clock::time_point refresh_started);

  // The coins to spend and count: utxos and the pending change, without any
  // coin a pending payment spent. Order: utxos first, then change by age.
  std::vector<Utxo> coins(const std::vector<Utxo>& utxos) const;

  // The change index to use next: next_change, or past every pending
  // payment's change, so that two payments in a row never share one.
  std::uint32_t next_change(std::uint32_t next_change) const;

  // The id of a pending payment that spends an output of txid, if any.
  std::optional<Txid> spender_of(const Txid& txid) const;

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

 private:
  struct Item {
    Txid txid;
    std::vector<Utxo> spent;
    std::optional<Utxo> change;
    Clock::time_point sent;
  };
  std::vector<Item> items_;
};

}  // namespace wallet
