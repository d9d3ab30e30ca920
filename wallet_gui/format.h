// The texts the wallet screen and the send flow show, from the session's
// typed values. No Qt here, and nothing depends on the C or C++ locale.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wallet_core/amount_text.h"
#include "wallet_core/balance.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/fee_notes.h"
#include "wallet_core/records.h"

namespace gui {

// "Saldo: <total> BTC", followed by "  (<unconfirmed> pendiente)" when some
// coins are unconfirmed.
std::string balance_text(const wallet::Balance& b);

// The history's date column: the block time in the local time zone as
// "%Y-%m-%d %H:%M", or "Sin confirmar" when there is no time (or time 0).
// Throws std::invalid_argument for a time the C library cannot convert.
std::string date_text(const std::optional<std::int64_t>& time);

// The four fee choices "<n> (fast)", "<n> (normal)", "<n> (slow)",
// "<n> (economy)", each number in its shortest form (20, 12.5).
std::vector<std::string> fee_choices(const wallet::FeeEstimates& fees);

// The payment confirmation: what is sent and to whom, the fee with the rate
// paid and chosen, the change, a warning line when the fee is high, and the
// reminder that payments cannot be undone.
std::string confirm_text(const wallet::BuiltTx& tx, const std::string& to, const wallet::FeeNotes& notes);

}  // namespace gui
