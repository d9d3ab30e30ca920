/*
 * Keeps an id as raw bytes in transaction-input order, so only from_hex and hex convert between
 * that and display text.
 */
#include "wallet_core/txid.h"

#include <stdexcept>

#include "bitcoin/transaction.h"

namespace wallet {

std::optional<Txid> Txid::from_hex(std::string_view text) {
  Txid t;
  try {
    t.bytes_ = bitcoin::txid_from_hex(text);
  } catch (const std::invalid_argument&) {
    // Other exception types still reach the caller.
    return std::nullopt;
  }
  return t;
}

Txid Txid::of(const bitcoin::Transaction& tx) { return from_bytes(bitcoin::txid_hash(tx)); }

Txid Txid::from_bytes(const std::array<std::uint8_t, 32>& bytes) {
  Txid t;
  t.bytes_ = bytes;
  return t;
}

std::string Txid::hex() const { return bitcoin::hash_to_display_hex(bytes_); }

}  // namespace wallet
