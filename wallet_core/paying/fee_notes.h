// What the payment confirmation says about the fee beyond its amount: the
// rate really paid beside the one chosen, and a warning when the fee is high.
// Pure; safe from any thread; no locale involved.
#pragma once

#include <optional>
#include <string>

#include "wallet_core/records.h"

namespace wallet {

struct FeeNotes {
  std::string rate;                    // always: paid and chosen rate, sat/vB
  std::optional<std::string> warning;  // one line, only for a high fee
};

// The notes for tx built at chosen_rate. The rate paid is fee / the signed
// transaction's virtual size. The fee is high when it is 5 % of the amount
// or more, or when the rate paid is above twice `fast` (the service's fast
// estimate, when known): both are usually a typing slip that costs money.
FeeNotes fee_notes(const BuiltTx& tx, double chosen_rate, std::optional<double> fast);

}  // namespace wallet
