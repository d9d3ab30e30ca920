// Bitcoin transactions: the records, legacy and BIP-144 segwit serialisation,
// a strict parser for untrusted bytes, identifiers, weight and virtual size.
// Plain data and pure functions: safe to call from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {

// A malformed serialised transaction. what() names the first fault found.
class TxParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reference to an output of an earlier transaction.
struct OutPoint {
  Hash256 hash{};       // txid in serialisation (internal) byte order
  std::uint32_t n = 0;  // output number
  bool operator==(const OutPoint&) const = default;
};

struct TxIn {
  OutPoint prevout;
  Bytes script_sig;
  std::uint32_t sequence = 0xFFFFFFFF;
  std::vector<Bytes> witness;  // stack items, bottom first; empty for none
  bool operator==(const TxIn&) const = default;
};

struct TxOut {
  std::int64_t value = 0;  // satoshis; not range checked here
  Bytes script;
  bool operator==(const TxOut&) const = default;
};

struct Transaction {
  std::int32_t version = 2;
  std::vector<TxIn> inputs;
  std::vector<TxOut> outputs;
  std::uint32_t lock_time = 0;
  bool operator==(const Transaction&) const = default;
};

// The 32 serialised bytes of a txid given as 64 hex digits in display order
// (the bytes reversed). Throws std::invalid_argument for any other text.
Hash256 txid_from_hex(std::string_view display_hex);

// Display-order hex of a 32-byte hash in serialisation order.
std::string hash_to_display_hex(const Hash256& hash);

// True when some input carries a witness stack.
bool has_witness(const Transaction& tx);

// Serialises tx. With with_witness and some witness present, uses the BIP-144
// form (marker 0x00, flag 0x01, one stack per input); otherwise the legacy
// form. A transaction without inputs cannot be told apart from the segwit
// marker when parsed back, so the parser refuses it.
Bytes serialize(const Transaction& tx, bool with_witness = true);

// Parses one whole transaction from untrusted bytes. Strict: refuses
// truncation, trailing bytes, non-canonical compact sizes, an unknown segwit
// flag, a segwit form whose stacks are all empty, and zero inputs.
// Every count and length is checked against the bytes remaining before
// anything is allocated, so memory stays proportional to the input's size.
// Throws TxParseError with the reason.
Transaction parse(ByteView bytes);

// Identifier of the serialisation without witnesses, display-order hex.
std::string txid(const Transaction& tx);
// The same identifier in serialisation order.
Hash256 txid_hash(const Transaction& tx);
// Identifier of the full serialisation (equal to txid without witnesses).
std::string wtxid(const Transaction& tx);

// BIP-141 weight: 3 x size without witnesses + full size.
std::int64_t weight(const Transaction& tx);
// Virtual size: weight / 4 rounded up.
std::int64_t vsize(const Transaction& tx);

}  // namespace bitcoin
