/*
 * Computes the digest that a signature on a version 0 witness input commits to. bip143_shared
 * hashes the outpoints, sequences and outputs of the whole transaction; bip143_sighash joins those
 * hashes with the fields of one input and hashes the result. A change to any outpoint, sequence or
 * output makes the shared part stale, so it must be computed again before the next input is
 * hashed.
 */
#include "bitcoin/sighash.h"

#include <algorithm>
#include <stdexcept>

#include "bitcoin/wire.h"

namespace bitcoin {

Bip143Shared bip143_shared(const Transaction& tx) {
  Bip143Shared s;
  Bytes buf;
  buf.reserve(tx.inputs.size() * 36);
  for (const TxIn& in : tx.inputs) {
    wire::put_bytes(buf, in.prevout.hash);
    wire::put_u32(buf, in.prevout.n);
  }
  s.hash_prevouts = sha256d(buf);

  // Each of the three hashes covers its own bytes, so the buffer must be emptied between them.
  buf.clear();
  for (const TxIn& in : tx.inputs) wire::put_u32(buf, in.sequence);
  s.hash_sequence = sha256d(buf);

  buf.clear();
  for (const TxOut& o : tx.outputs) {
    wire::put_u64(buf, static_cast<std::uint64_t>(o.value));
    wire::put_var_bytes(buf, o.script);
  }
  s.hash_outputs = sha256d(buf);
  return s;
}

Bytes p2wpkh_script_code(const Hash160& key_hash) {
  // 1 length byte + 3 bytes of opcodes and push + 20 hash bytes + 2 opcodes = 26.
  Bytes code(26);
  code[0] = 0x19;  // length of the script that follows
  code[1] = 0x76;  // OP_DUP
  code[2] = 0xa9;  // OP_HASH160
  code[3] = 0x14;  // push 20 bytes
  std::copy(key_hash.begin(), key_hash.end(), code.begin() + 4);
  code[24] = 0x88;  // OP_EQUALVERIFY
  code[25] = 0xac;  // OP_CHECKSIG
  return code;
}

Hash256 bip143_sighash(const Transaction& tx, std::size_t index, ByteView script_code, std::int64_t value,
                       const Bip143Shared& shared) {
  if (index >= tx.inputs.size()) throw std::out_of_range("no such input to sign");
  const TxIn& in = tx.inputs[index];
  Bytes pre;
  pre.reserve(4 + 32 + 32 + 36 + script_code.size() + 8 + 4 + 32 + 4 + 4);
  wire::put_u32(pre, static_cast<std::uint32_t>(tx.version));
  wire::put_bytes(pre, shared.hash_prevouts);
  wire::put_bytes(pre, shared.hash_sequence);
  wire::put_bytes(pre, in.prevout.hash);
  wire::put_u32(pre, in.prevout.n);
  // Appended without a length, since script_code already carries its own; a second prefix would
  // change the digest.
  wire::put_bytes(pre, script_code);
  wire::put_u64(pre, static_cast<std::uint64_t>(value));
  wire::put_u32(pre, in.sequence);
  wire::put_bytes(pre, shared.hash_outputs);
  wire::put_u32(pre, tx.lock_time);
  wire::put_u32(pre, SIGHASH_ALL);
  return sha256d(pre);
}

Hash256 bip143_sighash(const Transaction& tx, std::size_t index, ByteView script_code, std::int64_t value) {
  return bip143_sighash(tx, index, script_code, value, bip143_shared(tx));
}

}  // namespace bitcoin
