// The texts the wallet screen and the send flow show, and the reading of the
// numbers the user types. No Qt here, and nothing depends on the C or C++
// locale: a Spanish system still writes and reads "0.001". Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_core/json_text.h"
#include "wallet_core/records.h"

namespace gui {

// sats / 100000000.0 with exactly 8 decimals: 100000 -> "0.00100000".
std::string btc(std::int64_t sats);

// The same with an explicit sign: 100000 -> "+0.00100000", -20141 -> "-0.00020141".
std::string signed_btc(std::int64_t sats);

// "Saldo: <total> BTC", followed by "  (<unconfirmed> pendiente)" when some
// coins are unconfirmed.
std::string balance_text(const std::vector<wallet::Utxo>& utxos);

// The history's date column: the block time in the local time zone as
// "%Y-%m-%d %H:%M", or "Sin confirmar" when there is no time (or time 0).
std::string date_text(const std::optional<std::int64_t>& time);

// The four fee choices "<n> (fast)", "<n> (normal)", "<n> (slow)",
// "<n> (economy)", each number written as the service sent it (20, 12.5).
// Throws the JSON library's error when `fees` is not an object holding the
// four members, std::invalid_argument when one of them is not a number.
std::vector<std::string> fee_choices(const wallet::Json& fees);

// Reads a decimal number: surrounding ASCII blanks, an optional sign, digits
// with an optional point, an optional exponent ("1e-3"). Too large a
// magnitude reads as infinity, too small as zero. Throws wallet::ValueError
// with a Spanish message naming `what` ("el importe") for anything else, a
// decimal comma in particular.
double read_number(std::string_view text, std::string_view what);

// A BTC amount in satoshis: btc * 100000000.0 rounded to the nearest integer,
// halves to the even neighbour. Throws wallet::ValueError when the result is
// not finite or does not fit 64 bits.
std::int64_t to_sats(double btc);

// The seven lines of the payment confirmation.
std::string confirm_text(const wallet::BuiltTx& tx, const std::string& to);

}  // namespace gui
