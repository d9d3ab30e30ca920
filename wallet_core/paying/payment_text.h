// What the confirmation of a payment says: what is sent and to whom, the fee
// with the rate paid and chosen, the change, a warning line when the fee is
// high, and the reminder that payments cannot be undone. Built in the core,
// as a replacement's is (replacement_text.h). Pure; safe from any thread.
#pragma once

#include <string>

#include "wallet_core/paying/fee_notes.h"
#include "wallet_core/records.h"

namespace wallet {

// The title of a payment's confirmation.
inline constexpr char PAYMENT_CONFIRM_TITLE[] = "Confirmar envío";

// The confirmation's text for tx paying `to`, with notes its fee notes.
std::string payment_text(const BuiltTx& tx, const std::string& to, const FeeNotes& notes);

}  // namespace wallet
