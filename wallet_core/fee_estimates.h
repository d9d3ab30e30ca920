// Fee rates in sat/vB: the bounds of what the wallet pays, and the
// estimates read once from the fee service's answer so that nothing past
// this point handles the answer's JSON. Safe from any thread.
#pragma once

#include "wallet_core/json_text.h"

namespace wallet {

// The fee rates, sat/vB, a payment or a replacement may be asked to pay: the
// send form's bounds. No service answer can push a fee past the upper one.
inline constexpr double MIN_FEE_RATE = 1;
inline constexpr double MAX_FEE_RATE = 2000;

// The four speeds the service estimates, fastest first.
struct FeeEstimates {
  double fast = 0;
  double normal = 0;
  double slow = 0;
  double economy = 0;
  bool operator==(const FeeEstimates&) const = default;
};

// The estimates of a fees() answer. Throws AnswerError naming the member when
// the answer is not an object holding "fast", "normal", "slow" and "economy"
// as numbers, when one is not above 0 or is above MAX_FEE_RATE, and when they
// are out of order (a faster one below a slower one): such an answer is a
// service's mistake or lie, and its numbers are offered as no choice. Other
// members are ignored.
FeeEstimates read_fee_estimates(const Json& answer);

}  // namespace wallet
