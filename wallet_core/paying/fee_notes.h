// What the payment confirmation says about the fee beyond its amount: the
// rate really paid beside the one chosen, and a warning when the fee is high.
// Pure; safe from any thread; no locale involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wallet_core/records.h"

namespace wallet {

struct FeeNotes {
  std::string rate;                    // always: paid and chosen rate, sat/vB
  std::optional<std::string> warning;  // one line, only for a high fee
};

// Where a fee is high whatever a service says: a rate paid above
// HIGH_FEE_RATE (sat/vB; beyond the worst congestion of a normal year), or
// a fee of HIGH_FEE_PERCENT % of the amount or more.
inline constexpr double HIGH_FEE_RATE = 300;
inline constexpr std::int64_t HIGH_FEE_PERCENT = 5;

// The notes for tx built at chosen_rate. The rate paid is fee / the signed
// transaction's virtual size. The fee is high when it is HIGH_FEE_PERCENT of
// the amount or more, when the rate paid is above HIGH_FEE_RATE, or when it
// is above twice `fast` (the service's fast estimate, when known): each is
// usually a typing slip that costs money. The first two hold whatever the
// estimates are, so a service that lies about "fast" cannot hide a high fee.
FeeNotes fee_notes(const BuiltTx& tx, double chosen_rate, std::optional<double> fast);

}  // namespace wallet
