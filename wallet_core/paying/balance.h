// The balance of a set of coins, with its unconfirmed part. Pure; safe from
// any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "wallet_core/records.h"

namespace wallet {

struct Balance {
  std::int64_t total = 0;        // satoshis in every coin
  std::int64_t unconfirmed = 0;  // the part in coins not yet in a block
  std::int64_t frozen = 0;       // the part in coins the user froze (Session::balance)
  bool operator==(const Balance&) const = default;
};

// Sums the coins' values, each coin (txid, vout) once. Throws AnswerError for
// a negative value or a total above 21 million BTC, so that no answer can make
// the sums overflow.
Balance balance_of(const std::vector<Utxo>& utxos);

}  // namespace wallet
