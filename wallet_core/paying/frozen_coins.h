// A payment from the coins the user did not freeze, and what it says when
// only the frozen ones could pay it: the user froze them and may not
// remember. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wallet_core/paying/tx_builder.h"
#include "wallet_core/records.h"

namespace wallet {

// "Tu saldo disponible está congelado: ..." with the frozen satoshis in BTC
// and where to thaw them.
std::string frozen_refusal(std::int64_t frozen);

// plan_tx over payable. When that refuses and the same payment from payable
// and frozen together would be planned, throws
// ValueError(frozen_refusal(sum of frozen)) instead: the frozen coins are
// why. When it would not, throws what plan_tx throws over all of them (over
// payable alone when nothing is frozen).
TxPlan plan_unfrozen(const std::vector<Utxo>& payable, const std::vector<Utxo>& frozen, const std::string& to,
                     std::int64_t amount, double feerate, bool send_all = false);

}  // namespace wallet
