// Amounts and rates as the user reads and types them: satoshis written in BTC
// with 8 decimals, and decimal text read into a rate or straight into
// satoshis. Nothing here depends on the C or C++ locale: a Spanish system
// still writes and reads "0.001". Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wallet {

// sats in BTC with exactly 8 decimals and a dot, "-" in front when negative:
// 100000 -> "0.00100000". Integer arithmetic only: every satoshi is kept.
std::string btc(std::int64_t sats);

// The same with an explicit sign: 100000 -> "+0.00100000", -20141 -> "-0.00020141".
std::string signed_btc(std::int64_t sats);

// Reads a decimal number: surrounding ASCII blanks, an optional sign, digits
// with an optional point, an optional exponent ("1e-3"). Too large a
// magnitude reads as infinity, too small as zero. Throws ValueError with a
// Spanish message naming `what` ("la comisión") for anything else, a decimal
// comma in particular.
double read_number(std::string_view text, std::string_view what);

// Reads a BTC amount straight into satoshis, exactly: digits with at most
// one point (".5" and "5." too), surrounding blanks allowed; the decimal
// value times 10^8, rounded to the nearest integer with halves to the even
// neighbour ("0.000000025" -> 2). Decimal text is never turned into binary
// floating point on the way, so "0.1" is 10000000 whatever its double would
// be. Throws ValueError as read_number does for what is no number at all,
// "<What> solo admite cifras y un punto decimal: «…»" for a number with a
// sign or an exponent ("1e3", "-1"), and "Importe fuera de rango" when the
// result does not fit 64 bits.
std::int64_t parse_sats(std::string_view text, std::string_view what);

// The shortest decimal text that reads back as rate: 20 -> "20", 12.5 -> "12.5".
std::string rate_text(double rate);

}  // namespace wallet
