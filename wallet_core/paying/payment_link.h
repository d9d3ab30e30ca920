// Payment requests written as BIP-21 links,
// "bitcoin:<address>?amount=<btc>&label=…&message=…", read into the address
// and amount the send form needs. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wallet {

// What a link asks for. Label and message are percent-decoded as given,
// for showing only.
struct PaymentLink {
  std::string address;
  std::optional<std::int64_t> amount;  // satoshis, 1 .. 21 million BTC
  std::optional<std::string> label;
  std::optional<std::string> message;
  bool operator==(const PaymentLink&) const = default;
};

// True when text starts with the "bitcoin:" scheme, in any letter case.
// Anything else is not a link and the caller takes it as a plain address.
bool is_payment_link(std::string_view text);

// The request in a link (the caller trims blanks). Throws ValueError, with a
// Spanish message for the user, for any text it cannot read as a payable
// link: text without the "bitcoin:" scheme, a bad percent escape, an amount that is
// not a plain decimal of at most 8 places, zero or above 21 million BTC, an
// amount given twice, a "req-" parameter this wallet does not know (the link
// demands it be understood), or an address the wallet refuses (its own
// message). Unknown parameters without "req-" are ignored, as BIP-21 says.
PaymentLink parse_payment_link(std::string_view text);

// A decimal BTC amount ("0.001", "21000000", ".5") as satoshis, exactly:
// digits with at most one dot and at most 8 decimals, no sign, no exponent.
// Throws ValueError for anything else, zero, or more than 21 million BTC.
std::int64_t btc_to_sats(std::string_view text);

}  // namespace wallet
