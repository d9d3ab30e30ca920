// The wallet's own record of the payments it has broadcast: each signed
// transaction as it was confirmed by the user, kept sealed under the seed in
// PAYMENTS_FILE beside the wallet file. A payment listed here was made on
// this computer, so speeding it up or cancelling it needs no word of any
// service about where its money goes. Plain values; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/json_text.h"
#include "wallet_core/records.h"
#include "wallet_core/secrets/sealed_doc.h"
#include "wallet_core/txid.h"

namespace wallet {

// One output as the user confirmed it.
struct RecordedOutput {
  std::string address;  // main-network address, or "script <hex>" for a script without one
  std::int64_t value = 0;
  bool operator==(const RecordedOutput&) const = default;
};

// One payment or replacement the wallet broadcast.
struct RecordedPayment {
  Txid txid;
  std::string hex;  // the signed transaction (segwit serialisation), lower-case hex
  std::vector<RecordedOutput> outputs;
  std::int64_t fee = 0;
  std::int64_t time = 0;   // Unix seconds when it was broadcast
  bool confirmed = false;  // as the last refresh said; only used to choose what to forget
  // The later payment of ours that spends some of the same coins: a
  // speed-up or cancellation of this one (or of one that replaced it). A
  // payment so marked is never replaced again, whatever the services show.
  std::optional<Txid> replaced_by;
  std::vector<bitcoin::OutPoint> inputs;  // the coins it spends, from hex
  bool operator==(const RecordedPayment&) const = default;
};

// The record of hex, a transaction the wallet signed, paying fee, broadcast
// at time. Throws std::invalid_argument for text that is not hex,
// bitcoin::TxParseError for bytes that are no transaction.
RecordedPayment record_of(const std::string& hex, std::int64_t fee, std::int64_t time);

// The address text an output script is shown and recorded with.
std::string output_address(const bitcoin::Bytes& script);

class PaymentRecord {
 public:
  // Bounds of what is kept: the oldest confirmed payments go first once the
  // record holds more than MAX_PAYMENTS or its JSON text more than
  // MAX_TEXT; then, if still needed, the oldest of any kind (the record only
  // vouches for payments, so forgetting one costs a warning, never money).
  static constexpr std::size_t MAX_PAYMENTS = 200;
  static constexpr std::size_t MAX_TEXT = 3u << 20;

  // Adds p, replacing an entry with the same txid, marks every other entry
  // that spends one of p's coins and is not yet marked as replaced by p,
  // then prunes to the bounds.
  void add(RecordedPayment p);
  // The entry for txid, or null.
  const RecordedPayment* find(const Txid& txid) const;
  // The payment of ours that took the place of txid, whose bytes are tx: for
  // a recorded payment its mark (replaced_by); for one made elsewhere, the
  // first recorded payment spending one of tx's coins (one of ours was made
  // over it, or it over one of ours: either way it may not be replaced over
  // ours). Nothing when it stands.
  std::optional<Txid> replacement_of(const Txid& txid, const bitcoin::Transaction& tx) const;
  // Marks confirmed the entries that state's history lists as confirmed.
  // True when something changed (the record should be saved).
  bool settle(const WalletState& state);
  const std::vector<RecordedPayment>& payments() const { return payments_; }
  bool empty() const { return payments_.empty(); }

  // {"v": 1, "payments": [{"txid", "hex", "outputs": [{"address", "value"}],
  // "fee", "time", "confirmed", "replaced_by" (only when marked)}, ...]},
  // oldest first.
  Json to_json() const;
  // The record in doc. Throws SealedDocError when doc is not a record or an
  // entry contradicts its own transaction (txid, outputs). A record written
  // before entries were marked gets its marks from the order of its entries:
  // of two spending the same coin, the earlier was replaced by the later.
  static PaymentRecord from_json(const Json& doc);

 private:
  void prune();
  // Marks, among entries [0, end), those sharing a coin with payments_[end]
  // and not yet marked, as replaced by it.
  void mark_replaced(std::size_t end);
  std::vector<RecordedPayment> payments_;  // oldest first
};

// ~/.torvale_wallet/payments.json, from $HOME at the moment of the call.
std::filesystem::path PAYMENTS_FILE();
// The purpose the record's key is derived for (SealKey).
inline constexpr char PAYMENTS_PURPOSE[] = "payments";
// The largest payments file read: the record's bound, base64-sealed.
inline constexpr std::size_t MAX_PAYMENTS_FILE = PaymentRecord::MAX_TEXT / 3 * 4 + (64u << 10);

// The record in PAYMENTS_FILE, or an empty one without a file. Throws
// SealedDocError for a file that cannot be read as a record with key, and
// std::system_error when it cannot be read at all.
PaymentRecord load_payments(const SealKey& key);
// Writes record into PAYMENTS_FILE atomically (mode 600). Throws
// std::system_error on failure, the old file left whole.
void save_payments(const SealKey& key, const PaymentRecord& record);

}  // namespace wallet
