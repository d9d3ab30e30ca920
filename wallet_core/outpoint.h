// A coin by the output that made it: the transaction's id and the output's
// index. BIP-329 writes it "txid:vout". Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wallet_core/records.h"
#include "wallet_core/txid.h"

namespace wallet {

struct Outpoint {
  Txid txid;
  std::uint32_t vout = 0;

  // "<64 hex digits>:<vout>" (either case, vout in decimal below 2^32), or
  // nothing for any other text.
  static std::optional<Outpoint> from_text(std::string_view text);
  // The coin's outpoint.
  static Outpoint of(const Utxo& coin) { return {coin.txid, coin.vout}; }
  // "<lower-case txid>:<vout>".
  std::string text() const;

  bool operator==(const Outpoint&) const = default;
  bool operator<(const Outpoint& o) const { return txid < o.txid || (txid == o.txid && vout < o.vout); }
};

}  // namespace wallet
