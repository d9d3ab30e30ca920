// The relay policy of a node with default settings, as far as it can be judged
// from a transaction alone (versions, output forms, dust, sizes, lock times),
// and the node's wording for amounts and fee rates in its refusals.
// Pure functions and constants: safe to call from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"

namespace services {

// A transaction the chain refuses. what() is the reason, as a node words it:
// the short reason, then ", " and details where a node gives them.
class TxRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t MIN_RELAY_FEE_RATE = 1;   // sat/vB, on the vsize rounded up
inline constexpr std::int64_t DUST_RELAY_FEE_RATE = 3;  // sat/vB, the rate dust is judged at
inline constexpr std::int32_t MAX_STANDARD_VERSION = 3;
inline constexpr std::int32_t TRUC_VERSION = 3;  // topologically restricted (BIP-431)
inline constexpr std::int64_t TRUC_MAX_VSIZE = 10'000;
inline constexpr std::int64_t TRUC_CHILD_MAX_VSIZE = 1'000;
inline constexpr std::int64_t MAX_STANDARD_WEIGHT = 400'000;
inline constexpr std::size_t MIN_STANDARD_NONWITNESS_SIZE = 65;
inline constexpr std::size_t MAX_SCRIPTSIG_SIZE = 1'650;
inline constexpr std::size_t MAX_OP_RETURN_BYTES = 100'000;  // all data outputs of one transaction together
inline constexpr int MAX_ANCESTORS = 25;                     // unconfirmed, the transaction itself included
inline constexpr int MAX_DESCENDANTS = 25;
inline constexpr std::int64_t MAX_ANCESTOR_VSIZE = 101'000;
inline constexpr std::int64_t MAX_DESCENDANT_VSIZE = 101'000;
inline constexpr std::size_t MAX_REPLACEMENTS = 100;  // transactions one replacement may evict
inline constexpr int COINBASE_MATURITY = 100;
inline constexpr std::uint32_t LOCKTIME_THRESHOLD = 500'000'000;  // below: a height; from here: a time
inline constexpr std::uint32_t SEQUENCE_FINAL = 0xFFFFFFFF;
inline constexpr std::uint32_t SEQUENCE_LOCK_DISABLE = 1u << 31;
inline constexpr std::uint32_t SEQUENCE_LOCK_TYPE_TIME = 1u << 22;
inline constexpr std::uint32_t SEQUENCE_LOCK_MASK = 0x0000FFFF;
inline constexpr int SEQUENCE_LOCK_GRANULARITY = 9;  // time locks count units of 512 seconds

// True when script is a form nodes relay: P2PKH, P2SH, a witness program
// (version 0 with 20 or 32 bytes, versions 1-16 with 2-40 bytes) or OP_RETURN
// followed by pushes only.
bool is_standard_output(bitcoin::ByteView script);

// True for OP_RETURN outputs: provably unspendable, never dust.
bool is_data_output(bitcoin::ByteView script);

// The smallest value an output paying script may carry: what spending it would
// cost at DUST_RELAY_FEE_RATE (P2WPKH 294, P2TR and P2WSH 330, P2SH 540, P2PKH
// 546). 0 for OP_RETURN.
std::int64_t dust_threshold(bitcoin::ByteView script);

// How many outputs of tx are below their dust threshold. Nodes relay at most
// one, and only in a transaction that pays no fee (an anchor for a child).
std::size_t dust_outputs(const bitcoin::Transaction& tx);

// The checks a node makes on a transaction before looking at the coins it
// spends: consensus limits on amounts and inputs, then standardness (version,
// weight, size, scriptSig, output forms, more than one dust output).
// Throws TxRejected.
void check_transaction_alone(const bitcoin::Transaction& tx);

// True when tx may go in the block at `height` whose predecessors' median
// time is `median_time` (the lock-time rule of BIP-113).
bool is_final(const bitcoin::Transaction& tx, int height, std::int64_t median_time);

// An amount in BTC as nodes print it in messages: "0.00001", "1.00".
std::string format_money(std::int64_t sat);

// A fee rate in the nodes' message form, from fee and vsize: "0.00010000 BTC/kvB"
// (truncated to whole sat/kvB, as nodes compare rates).
std::int64_t rate_per_kvb(std::int64_t fee, std::int64_t vsize);
std::string format_rate(std::int64_t sat_per_kvb);

}  // namespace services
