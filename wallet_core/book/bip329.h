// Labels as a BIP-329 file (JSON Lines: one {"type", "ref", "label", ...}
// object a line), to take them to another wallet or to accounting, and back.
// Only the kinds the wallet keeps are read: "tx", "addr" and "output" (with
// "spendable", the frozen state); other kinds and other wallets' lines are
// passed over and counted. Pure text functions; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wallet_core/book/labels.h"
#include "wallet_core/txid.h"

namespace wallet {

// The longest line read, and the largest file: far above any honest export
// (a line is a few hundred bytes), low enough that a hostile file costs
// little.
inline constexpr std::size_t MAX_LABEL_LINE = 64u << 10;
inline constexpr std::size_t MAX_LABEL_IMPORT = 8u << 20;

// One line to apply: what it names (a transaction, an address, a coin) and
// what it says of it. A member the line left out leaves the store as it is.
struct LabelChange {
  std::variant<Txid, std::string, Outpoint> ref;
  std::optional<std::string> label;  // already clean_label'd
  std::optional<bool> spendable;     // coins only
  bool operator==(const LabelChange&) const = default;
};

// What a file holds for this wallet, and what was passed over.
struct LabelImport {
  std::vector<LabelChange> changes;  // in file order
  std::size_t unknown_type = 0;      // kinds the wallet does not keep ("pubkey", "input", "xpub", ...)
  std::size_t other_wallet = 0;      // another wallet's: another "origin", or not this wallet's address or payment
  std::size_t cut = 0;               // labels cut to MAX_LABEL characters
};

// Who "this wallet" is for an import.
struct LabelScope {
  std::string origin;                                    // Account::origin()
  std::function<bool(const std::string&)> owns_address;  // an address it watches
  std::function<bool(const Txid&)> knows_tx;             // a transaction of its history
};

// The store as a BIP-329 file: a line for each labelled transaction (with
// origin), each labelled address, and each labelled or frozen coin (with
// "spendable"), each line ending in "\n".
std::string bip329_export(const LabelStore& store, const std::string& origin);

// Reads a BIP-329 file. Blank lines, a leading byte-order mark and CR before
// LF are allowed. A line is passed over (and counted) when its "type" is not
// one the wallet keeps, when its "origin" names another wallet, or when its
// address is not one of scope's or its transaction (or the coin's) is not in
// scope's history. Throws ValueError naming the first line that is not a
// JSON object with text "type" and "ref", whose "ref" is not of its type's
// form, or whose "label", "origin" or "spendable" is of the wrong type:
// nothing is taken from such a file.
LabelImport bip329_read(std::string_view text, const LabelScope& scope);

// store with the changes applied in order. Throws ValueError when the result
// would pass LabelStore::MAX_TEXT.
LabelStore bip329_apply(LabelStore store, const LabelImport& import);

}  // namespace wallet
