/*
 * Converts transactions to and from their wire bytes and derives identifiers and sizes from those
 * bytes. parse moves a Reader forward over the input in the field order that serialize writes, so
 * the two must change together. The identifiers, weight and vsize all go through serialize and
 * follow its output. Hashes stay in wire order in the records and are reversed only for display
 * hex.
 */
#include "bitcoin/transaction.h"

#include <algorithm>

#include "bitcoin/wire.h"

namespace bitcoin {
namespace {

// Smallest possible serialised sizes, used to bound counts read from
// untrusted input before anything is allocated for them.
constexpr std::size_t MIN_INPUT_SIZE = 32 + 4 + 1 + 4;  // outpoint, empty script, sequence
constexpr std::size_t MIN_OUTPUT_SIZE = 8 + 1;          // value, empty script

// Reads the wire format from a view, refusing anything that does not fit.
class Reader {
 public:
  explicit Reader(ByteView b) : b_(b) {}

  std::size_t remaining() const { return b_.size() - pos_; }

  // Looks without consuming; the bound covers the byte at the offset, hence ahead + 1.
  std::uint8_t peek(std::size_t ahead = 0) const {
    need(ahead + 1);
    return b_[pos_ + ahead];
  }

  std::uint8_t u8() {
    need(1);
    return b_[pos_++];
  }

  std::uint32_t u32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return v;
  }

  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    // The cast comes before the shift because a byte promotes only to int, too narrow for shifts
    // up to 56.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return v;
  }

  // A canonical compact size counting items of at least min_item_size bytes
  // each, all of which must fit in the bytes after it.
  std::uint64_t compact(std::size_t min_item_size, const char* what) {
    std::uint8_t first = u8();
    std::uint64_t n = first;
    std::uint64_t min = 0;
    if (first == 0xFD) {
      need(2);
      n = b_[pos_] | (static_cast<std::uint64_t>(b_[pos_ + 1]) << 8);
      pos_ += 2;
      min = 0xFD;
    } else if (first == 0xFE) {
      n = u32();
      min = 0x10000;
    } else if (first == 0xFF) {
      n = u64();
      min = 0x100000000ULL;
    }
    // FD 10 00 decodes to 16, below the 0xFD minimum of that form, and is refused; FD FD 00
    // decodes to 253 and passes.
    if (n < min) throw TxParseError(std::string("non-canonical size of ") + what);
    // Dividing avoids the overflow that n * min_item_size could hit with a huge n. With 100 bytes
    // left and 41-byte inputs, a count of 2 passes and 3 is refused. min_item_size must not be
    // zero.
    if (n > remaining() / min_item_size) throw TxParseError(std::string("size of ") + what + " exceeds the bytes left");
    return n;
  }

  Bytes var_bytes(const char* what) {
    std::size_t n = compact(1, what);
    // No need() call here: compact(1, ...) has already shown that n bytes remain.
    Bytes out(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }

  void copy(std::uint8_t* out, std::size_t n) {
    need(n);
    std::copy_n(b_.begin() + pos_, n, out);
    pos_ += n;
  }

 private:
  void need(std::size_t n) const {
    if (remaining() < n) throw TxParseError("transaction truncated");
  }

  ByteView b_;
  // Never passes b_.size(), since each advance follows a bounds check; remaining() relies on this,
  // as its unsigned subtraction would wrap otherwise.
  std::size_t pos_ = 0;
};

void put_input(Bytes& out, const TxIn& in) {
  wire::put_bytes(out, in.prevout.hash);
  wire::put_u32(out, in.prevout.n);
  wire::put_var_bytes(out, in.script_sig);
  wire::put_u32(out, in.sequence);
}

void put_output(Bytes& out, const TxOut& o) {
  wire::put_u64(out, static_cast<std::uint64_t>(o.value));
  wire::put_var_bytes(out, o.script);
}

}  // namespace

Hash256 txid_from_hex(std::string_view display_hex) {
  if (display_hex.size() != 64) throw std::invalid_argument("a txid has 64 hex digits");
  if (!is_hex(display_hex)) throw std::invalid_argument("a txid has only hex digits");
  const Bytes display = from_hex(display_hex);
  Hash256 h{};
  std::reverse_copy(display.begin(), display.end(), h.begin());
  return h;
}

std::string hash_to_display_hex(const Hash256& hash) {
  Hash256 reversed;
  std::reverse_copy(hash.begin(), hash.end(), reversed.begin());
  return to_hex(reversed);
}

bool has_witness(const Transaction& tx) {
  return std::any_of(tx.inputs.begin(), tx.inputs.end(), [](const TxIn& in) { return !in.witness.empty(); });
}

Bytes serialize(const Transaction& tx, bool with_witness) {
  // Without any witness the legacy form is used even when witnesses are requested, which makes
  // wtxid equal txid and avoids a form that parse refuses.
  const bool segwit = with_witness && has_witness(tx);
  Bytes out;
  out.reserve(10 + tx.inputs.size() * 150 + tx.outputs.size() * 43);
  wire::put_u32(out, static_cast<std::uint32_t>(tx.version));
  if (segwit) {
    out.push_back(0x00);
    out.push_back(0x01);
  }
  wire::put_compact(out, tx.inputs.size());
  for (const TxIn& in : tx.inputs) put_input(out, in);
  wire::put_compact(out, tx.outputs.size());
  for (const TxOut& o : tx.outputs) put_output(out, o);
  if (segwit) {
    for (const TxIn& in : tx.inputs) {
      // An input without a witness still writes a zero count: stacks are matched to inputs by
      // position alone.
      wire::put_compact(out, in.witness.size());
      for (const Bytes& item : in.witness) wire::put_var_bytes(out, item);
    }
  }
  wire::put_u32(out, tx.lock_time);
  return out;
}

Transaction parse(ByteView bytes) {
  Reader r(bytes);
  Transaction tx;
  tx.version = static_cast<std::int32_t>(r.u32());

  bool segwit = false;
  // Only peeked, because in the legacy form this byte begins the input count that compact() reads
  // below.
  if (r.peek() == 0x00) {
    // A legacy transaction never starts its input list with a zero count,
    // so a zero here is the BIP-144 marker.
    r.u8();
    std::uint8_t flag = r.u8();
    if (flag != 0x01) throw TxParseError("unknown segwit flag");
    segwit = true;
  }

  std::uint64_t n_in = r.compact(MIN_INPUT_SIZE, "input count");
  // Reached by the segwit form only: a leading zero in the legacy form was taken as the marker
  // above.
  if (n_in == 0) throw TxParseError("transaction has no inputs");
  tx.inputs.resize(n_in);
  for (TxIn& in : tx.inputs) {
    r.copy(in.prevout.hash.data(), in.prevout.hash.size());
    in.prevout.n = r.u32();
    in.script_sig = r.var_bytes("input script");
    in.sequence = r.u32();
  }

  std::uint64_t n_out = r.compact(MIN_OUTPUT_SIZE, "output count");
  tx.outputs.resize(n_out);
  for (TxOut& o : tx.outputs) {
    o.value = static_cast<std::int64_t>(r.u64());
    o.script = r.var_bytes("output script");
  }

  if (segwit) {
    for (TxIn& in : tx.inputs) {
      // Each item takes at least its one-byte length.
      std::uint64_t n_items = r.compact(1, "witness stack");
      in.witness.resize(n_items);
      for (Bytes& item : in.witness) item = r.var_bytes("witness item");
    }
    if (!has_witness(tx)) throw TxParseError("segwit form without any witness");
  }

  tx.lock_time = r.u32();
  if (r.remaining() != 0) throw TxParseError("trailing bytes after the transaction");
  return tx;
}

// Witnesses are left out, so adding them does not change the identifier, while a change to a
// script_sig does.
Hash256 txid_hash(const Transaction& tx) { return sha256d(serialize(tx, false)); }

std::string txid(const Transaction& tx) { return hash_to_display_hex(txid_hash(tx)); }

std::string wtxid(const Transaction& tx) { return hash_to_display_hex(sha256d(serialize(tx, true))); }

std::int64_t weight(const Transaction& tx) {
  const auto base = static_cast<std::int64_t>(serialize(tx, false).size());
  const auto total = static_cast<std::int64_t>(serialize(tx, true).size());
  return base * 3 + total;
}

// Adding 3 makes the integer division round up: 113 bytes without witnesses and 222 in full weigh
// 113 * 3 + 222 = 561, giving 564 / 4 = 141.
std::int64_t vsize(const Transaction& tx) { return (weight(tx) + 3) / 4; }

}  // namespace bitcoin
