// Test keys and P2WPKH spends signed with the bitcoin library's BIP-143 and
// ECDSA code, for the tests that send transactions to the simulated chain.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bitcoin/bip32.h"
#include "bitcoin/ecdsa.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"
#include "bitcoin/transaction.h"

namespace chain_signing {

using bitcoin::Bytes;
using bitcoin::Transaction;

// A key whose secret is the number n: for tests only.
struct Key {
  explicit Key(std::uint8_t n) {
    secret.fill(0);
    secret[31] = n;
    pubkey = bitcoin::pubkey_of(secret);
    script = bitcoin::p2wpkh_script(pubkey);
  }
  std::array<std::uint8_t, 32> secret;
  bitcoin::PubKey pubkey;
  Bytes script;
};

struct Spendable {
  std::string txid;
  std::uint32_t vout;
  std::int64_t value;
  const Key* owner;
};

// An unsigned transaction spending the coins to the given outputs, every
// input with sequence `sequence`.
inline Transaction unsigned_spend(const std::vector<Spendable>& coins, const std::vector<bitcoin::TxOut>& outputs,
                                  std::uint32_t sequence = 0xFFFFFFFD) {
  Transaction tx;
  for (const auto& c : coins) {
    bitcoin::TxIn in;
    in.prevout.hash = bitcoin::txid_from_hex(c.txid);
    in.prevout.n = c.vout;
    in.sequence = sequence;
    tx.inputs.push_back(in);
  }
  tx.outputs = outputs;
  return tx;
}

// Signs input i as a P2WPKH spend of `value` by `key`.
inline void sign_input(Transaction& tx, std::size_t i, const Key& key, std::int64_t value) {
  auto code = bitcoin::p2wpkh_script_code(bitcoin::hash160(key.pubkey));
  auto digest = bitcoin::bip143_sighash(tx, i, code, value);
  Bytes sig = bitcoin::ecdsa_sign(key.secret, digest, bitcoin::SIGHASH_ALL);
  tx.inputs[i].witness = {sig, Bytes(key.pubkey.begin(), key.pubkey.end())};
}

// Signs every input of tx, which spends coins in order.
inline void sign_all(Transaction& tx, const std::vector<Spendable>& coins) {
  for (std::size_t i = 0; i < coins.size(); ++i) sign_input(tx, i, *coins[i].owner, coins[i].value);
}

inline Transaction signed_spend(const std::vector<Spendable>& coins, const std::vector<bitcoin::TxOut>& outputs) {
  Transaction tx = unsigned_spend(coins, outputs);
  sign_all(tx, coins);
  return tx;
}

inline std::string hex_of(const Transaction& tx) { return bitcoin::to_hex(bitcoin::serialize(tx)); }

}  // namespace chain_signing
