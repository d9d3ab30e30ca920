// The user's own words about the wallet: a label on a transaction, on an
// address or on a coin, and which coins are frozen (never spent until
// thawed). Kept sealed under a key of the seed in LABELS_FILE beside the
// wallet file. Plain values; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "wallet_core/json_text.h"
#include "wallet_core/outpoint.h"
#include "wallet_core/records.h"
#include "wallet_core/secrets/sealed_doc.h"
#include "wallet_core/txid.h"

namespace wallet {

// The longest label kept, in characters (Unicode code points), as BIP-329
// suggests; longer ones are cut.
inline constexpr std::size_t MAX_LABEL = 255;

// The most combining marks kept on one base character: enough for any
// script's accents and vowel signs, too few to spill over other text.
inline constexpr std::size_t MAX_MARKS = 4;

// text as a label: plain text on one line (control characters become
// spaces, format characters of Unicode category Cf (direction marks and
// overrides, zero-width characters, soft hyphen, tag characters) are
// dropped, combining marks past MAX_MARKS on one base character are
// dropped, bytes that are not UTF-8 become U+FFFD), blanks trimmed at both
// ends, cut to MAX_LABEL characters. *cut, when given, says whether
// anything was cut (dropping is not cutting).
std::string clean_label(std::string_view text, bool* cut = nullptr);

class LabelStore {
 public:
  // The bound of what is kept: the JSON text of all entries together. Real
  // labels are a few dozen bytes; this leaves room for tens of thousands.
  static constexpr std::size_t MAX_TEXT = 4u << 20;

  // The label of each kind of thing, or "" without one.
  std::string tx(const Txid& txid) const;
  std::string addr(const std::string& address) const;
  std::string output(const Outpoint& coin) const;
  bool frozen(const Outpoint& coin) const { return frozen_.count(coin) != 0; }

  // Sets a label (clean_label of text) or, when that is empty, removes it.
  // Throws ValueError when the store would pass MAX_TEXT; it is then as it
  // was.
  void set_tx(const Txid& txid, std::string_view text);
  void set_addr(const std::string& address, std::string_view text);
  void set_output(const Outpoint& coin, std::string_view text);
  // Throws as the setters do.
  void set_frozen(const Outpoint& coin, bool frozen);

  const std::map<Txid, std::string>& txs() const { return txs_; }
  const std::map<std::string, std::string>& addrs() const { return addrs_; }
  const std::map<Outpoint, std::string>& outputs() const { return outputs_; }
  const std::set<Outpoint>& frozen_coins() const { return frozen_; }
  bool empty() const { return txs_.empty() && addrs_.empty() && outputs_.empty() && frozen_.empty(); }
  bool operator==(const LabelStore& o) const {
    return txs_ == o.txs_ && addrs_ == o.addrs_ && outputs_ == o.outputs_ && frozen_ == o.frozen_;
  }

  // {"v": 1, "labels": [...]}, each entry a BIP-329 record: {"type": "tx",
  // "ref", "label"}, {"type": "addr", "ref", "label"}, {"type": "output",
  // "ref", "label" (when there is one), "spendable"}.
  Json to_json() const;
  // The store in doc. Throws SealedDocError when doc is not one.
  static LabelStore from_json(const Json& doc);

 private:
  // Adds delta (which may be negative) to the text size, refusing to pass
  // MAX_TEXT; the size is kept per entry so that a change costs nothing.
  void charge(std::size_t before, std::size_t after);
  std::map<Txid, std::string> txs_;
  std::map<std::string, std::string> addrs_;
  std::map<Outpoint, std::string> outputs_;
  std::set<Outpoint> frozen_;
  std::size_t text_ = 0;
};

// ~/.torvale_wallet/labels.json, from $HOME at the moment of the call.
std::filesystem::path LABELS_FILE();
// The purpose the labels' key is derived for (SealKey).
inline constexpr char LABELS_PURPOSE[] = "labels";
// The largest labels file read: the store's bound, base64-sealed.
inline constexpr std::size_t MAX_LABELS_FILE = LabelStore::MAX_TEXT / 3 * 4 + (64u << 10);

// The labels in LABELS_FILE, or none without a file. Throws SealedDocError
// for a file that cannot be read as labels with key, std::system_error when
// it cannot be read at all.
LabelStore load_labels(const SealKey& key);
// Writes store into LABELS_FILE atomically (mode 600). Throws
// std::system_error on failure, the old file left whole.
void save_labels(const SealKey& key, const LabelStore& store);

}  // namespace wallet
