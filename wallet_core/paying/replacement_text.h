// What the confirmation of a speed-up or a cancellation says: the fees old
// and new, the high-fee warning a payment would get, the part of the fee that
// outbids transactions hanging on the payment, what changes, and where the
// money goes. Built in the core so that what the user reads is tested with
// the replacement it describes. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "wallet_core/paying/fee_bump.h"

namespace wallet {

// The confirmation's text for r, with fast the service's fast estimate (when
// known) for the high-fee warning. Lists the outputs that are not ours with
// their amounts; for a payment not in this computer's record, every output
// (ours marked) under a warning that it was not made on this computer.
std::string replacement_text(const Replacement& r, double chosen_rate, std::optional<double> fast);

// The title of that confirmation: "Confirmar aceleración" or "Confirmar
// cancelación".
std::string replacement_title(BumpKind kind);

}  // namespace wallet
