// Fee estimates in sat/vB, read once from the fee service's answer so that
// nothing past this point handles the answer's JSON. Safe from any thread.
#pragma once

#include "wallet_core/json_text.h"

namespace wallet {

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
// as numbers; other members are ignored.
FeeEstimates read_fee_estimates(const Json& answer);

}  // namespace wallet
