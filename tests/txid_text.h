// Tests write transaction ids as text, as the services do; records hold them
// as Txid. as_txid turns a text the test knows to be 64 hex digits into one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wallet_core/txid.h"

inline wallet::Txid as_txid(std::string_view hex) {
  const std::optional<wallet::Txid> t = wallet::Txid::from_hex(hex);
  if (!t) throw std::invalid_argument("not a txid: " + std::string(hex));
  return *t;
}
