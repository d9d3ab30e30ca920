/*
 * Judges a transaction by its own contents, without looking at the chain, and words the amounts
 * used in rejections. check_transaction_alone is the gate: it applies the script, dust and size
 * rules and throws TxRejected at the first breach. Chain runs it before accept_locked, which
 * relies on the bounds it sets, such as an output total within MAX_MONEY. The functions share no
 * state, so they need no lock.
 */
#include "services/chain_sim/chain_policy.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "bitcoin/amount.h"

namespace services {

namespace {

constexpr std::uint8_t OP_0 = 0x00, OP_PUSHDATA1 = 0x4c, OP_PUSHDATA2 = 0x4d, OP_PUSHDATA4 = 0x4e, OP_1 = 0x51,
                       OP_16 = 0x60, OP_RETURN = 0x6a, OP_DUP = 0x76, OP_HASH160 = 0xa9, OP_EQUAL = 0x87,
                       OP_EQUALVERIFY = 0x88, OP_CHECKSIG = 0xac;
constexpr std::size_t kMaxScriptSize = 10'000;  // longer scripts can never be spent
constexpr std::uint32_t kNullIndex = 0xFFFFFFFF;

[[noreturn]] void reject(const std::string& reason) { throw TxRejected(reason); }

// True when every operation from `from` on is a well-formed push (or a small
// number opcode), the only operations a data output or a scriptSig may hold.
bool push_only(bitcoin::ByteView s, std::size_t from) {
  // Starting at or past the end leaves nothing to check and gives true, so an empty scriptSig
  // passes.
  std::size_t i = from;
  while (i < s.size()) {
    const std::uint8_t op = s[i++];
    std::size_t len = 0;
    if (op > OP_16) return false;
    if (op < OP_PUSHDATA1) {
      len = op;
    } else if (op <= OP_PUSHDATA4) {
      const std::size_t width = op == OP_PUSHDATA1 ? 1 : op == OP_PUSHDATA2 ? 2 : 4;
      if (s.size() - i < width) return false;
      // The length is little-endian: OP_PUSHDATA2 followed by 00 01 announces 256 bytes.
      for (std::size_t k = 0; k < width; ++k) len |= static_cast<std::size_t>(s[i + k]) << (8 * k);
      i += width;
    }
    // `i` never passes s.size(), so the subtraction cannot wrap; a push that runs past the end is
    // malformed.
    if (s.size() - i < len) return false;
    i += len;
  }
  return true;
}

// The witness version of a witness program (a version opcode, then a single
// direct push of 2 to 40 bytes that ends the script), or -1.
int witness_version(bitcoin::ByteView s) {
  if (s.size() < 4 || s.size() > 42) return -1;
  if (s[0] != OP_0 && (s[0] < OP_1 || s[0] > OP_16)) return -1;
  // The push length plus the two leading bytes must be the whole script, so nothing may follow the
  // program.
  if (s[1] + 2u != s.size()) return -1;
  return s[0] == OP_0 ? 0 : s[0] - OP_1 + 1;
}

bool is_null(const bitcoin::OutPoint& p) {
  return p.n == kNullIndex && std::all_of(p.hash.begin(), p.hash.end(), [](auto b) { return b == 0; });
}

std::size_t compact_size_length(std::size_t n) { return n < 253 ? 1 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFF ? 5 : 9; }

}  // namespace

bool is_data_output(bitcoin::ByteView script) { return !script.empty() && script[0] == OP_RETURN; }

bool is_standard_output(bitcoin::ByteView s) {
  if (s.size() == 25 && s[0] == OP_DUP && s[1] == OP_HASH160 && s[2] == 20 && s[23] == OP_EQUALVERIFY &&
      s[24] == OP_CHECKSIG)
    return true;
  if (s.size() == 23 && s[0] == OP_HASH160 && s[1] == 20 && s[22] == OP_EQUAL) return true;
  if (is_data_output(s)) return push_only(s, 1);
  const int version = witness_version(s);
  // Version 0 defines only 20-byte and 32-byte programs, 22 and 34 bytes with their prefix. Any
  // higher version passes at any program length, and -1 fails on the last line.
  if (version == 0) return s.size() == 22 || s.size() == 34;
  return version > 0;
}

// For a 22-byte P2WPKH script: 8 + 1 + 22 = 31 for the output and 32 + 4 + 1 + 26 + 4 = 67 for its
// spend, so 98 times the rate. Data outputs get 0 and so are not dust at any valid value.
std::int64_t dust_threshold(bitcoin::ByteView script) {
  if (is_data_output(script) || script.size() > kMaxScriptSize) return 0;
  // The output itself, plus the input that would spend it: outpoint,
  // sequence, and a typical signature and key (a quarter of it for witness
  // spends, which weigh a quarter as much).
  std::int64_t size = 8 + static_cast<std::int64_t>(compact_size_length(script.size()) + script.size());
  size += witness_version(script) >= 0 ? 32 + 4 + 1 + 107 / 4 + 4 : 32 + 4 + 1 + 107 + 4;
  return size * DUST_RELAY_FEE_RATE;
}

std::size_t dust_outputs(const bitcoin::Transaction& tx) {
  return static_cast<std::size_t>(std::count_if(tx.outputs.begin(), tx.outputs.end(), [](const bitcoin::TxOut& o) {
    return o.value < dust_threshold(o.script);
  }));
}

void check_transaction_alone(const bitcoin::Transaction& tx) {
  // Consensus: a transaction no block may hold.
  if (tx.inputs.empty()) reject("bad-txns-vin-empty");
  if (tx.outputs.empty()) reject("bad-txns-vout-empty");
  // Bytes outside the witness weigh four units each, so the cap is 1,000,000 of them.
  if (bitcoin::serialize(tx, false).size() * 4 > 4'000'000) reject("bad-txns-oversize");
  std::int64_t out_sum = 0;
  for (const auto& out : tx.outputs) {
    if (out.value < 0) reject("bad-txns-vout-negative");
    if (out.value > bitcoin::MAX_MONEY) reject("bad-txns-vout-toolarge");
    out_sum += out.value;
    // Tested at every step, so the sum stays below twice MAX_MONEY and cannot overflow.
    if (out_sum > bitcoin::MAX_MONEY) reject("bad-txns-txouttotal-toolarge");
  }
  // accept_locked adds up coins input by input and would count a coin listed twice as two.
  std::set<std::pair<bitcoin::Hash256, std::uint32_t>> seen;
  for (const auto& in : tx.inputs)
    if (!seen.insert({in.prevout.hash, in.prevout.n}).second) reject("bad-txns-inputs-duplicate");
  // Coinbases are always refused here; one with a badly sized script just gets its own reason.
  const bool coinbase = tx.inputs.size() == 1 && is_null(tx.inputs[0].prevout);
  if (coinbase) {
    if (tx.inputs[0].script_sig.size() < 2 || tx.inputs[0].script_sig.size() > 100) reject("bad-cb-length");
    reject("coinbase");
  }
  for (const auto& in : tx.inputs)
    if (is_null(in.prevout)) reject("bad-txns-prevout-null");

  // Standardness: what nodes relay.
  if (tx.version < 1 || tx.version > MAX_STANDARD_VERSION) reject("version");
  if (bitcoin::weight(tx) > MAX_STANDARD_WEIGHT) reject("tx-size");
  for (const auto& in : tx.inputs) {
    if (in.script_sig.size() > MAX_SCRIPTSIG_SIZE) reject("scriptsig-size");
    if (!push_only(in.script_sig, 0)) reject("scriptsig-not-pushonly");
  }
  std::size_t data_bytes = 0;
  for (const auto& out : tx.outputs) {
    if (!is_standard_output(out.script)) reject("scriptpubkey");
    // Counts whole scripts, opcode and push bytes included, summed over all data outputs.
    if (is_data_output(out.script)) data_bytes += out.script.size();
  }
  if (data_bytes > MAX_OP_RETURN_BYTES) reject("datacarrier");
  // A single dust output is let through here; accept_locked then demands a zero fee.
  if (dust_outputs(tx) > 1) reject("dust");
  if (bitcoin::serialize(tx, false).size() < MIN_STANDARD_NONWITNESS_SIZE) reject("tx-size-small");
}

// The comparison is strict: a lock time of 100 is first final at height 101. An unmet lock is
// still ignored when every input has the final sequence number.
bool is_final(const bitcoin::Transaction& tx, int height, std::int64_t median_time) {
  if (tx.lock_time == 0) return true;
  const std::int64_t limit = tx.lock_time < LOCKTIME_THRESHOLD ? height : median_time;
  if (static_cast<std::int64_t>(tx.lock_time) < limit) return true;
  return std::all_of(tx.inputs.begin(), tx.inputs.end(), [](const auto& in) { return in.sequence == SEQUENCE_FINAL; });
}

std::string format_money(std::int64_t sat) {
  // Negating as unsigned keeps the lowest int64 value from overflowing.
  const std::uint64_t v = sat < 0 ? 0 - static_cast<std::uint64_t>(sat) : static_cast<std::uint64_t>(sat);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%08llu", static_cast<unsigned long long>(v / 100'000'000),
                static_cast<unsigned long long>(v % 100'000'000));
  std::string s = buf;
  // Trailing zeros go, but two decimals stay.
  while (s.size() > 3 && s.back() == '0' && s[s.size() - 3] != '.') s.pop_back();
  return (sat < 0 ? "-" : "") + s;
}

// The largest possible fee, MAX_MONEY, times 1000 still fits in an int64. A size of 0 gives rate 0
// instead of a division by zero.
std::int64_t rate_per_kvb(std::int64_t fee, std::int64_t vsize) { return vsize > 0 ? fee * 1000 / vsize : 0; }

// Keeps all eight decimals, unlike format_money: 2000 gives 0.00002000 BTC/kvB.
std::string format_rate(std::int64_t sat_per_kvb) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld.%08lld BTC/kvB", static_cast<long long>(sat_per_kvb / 100'000'000),
                static_cast<long long>(sat_per_kvb % 100'000'000));
  return buf;
}

}  // namespace services
