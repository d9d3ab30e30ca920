/*
 * Converts an outpoint to and from its "txid:vout" text, refusing malformed text with an empty
 * optional.
 */
#include "wallet_core/outpoint.h"

#include <charconv>
#include <limits>

namespace wallet {

std::optional<Outpoint> Outpoint::from_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != 64) return std::nullopt;
  const std::optional<Txid> txid = Txid::from_hex(text.substr(0, 64));
  const std::string_view digits = text.substr(65);
  if (!txid || digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::uint64_t vout = 0;
  // Ten digits reach at most 9999999999, which fits 64 bits, so this cannot overflow; 4294967296
  // parses and then fails the range check.
  std::from_chars(digits.data(), digits.data() + digits.size(), vout);
  if (vout > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return Outpoint{*txid, static_cast<std::uint32_t>(vout)};
}

std::string Outpoint::text() const { return txid.hex() + ":" + std::to_string(vout); }

}  // namespace wallet
