// The transaction builder: the fee and selection rules case by case, and
// every built transaction parsed back and checked input by input against
// an independent BIP-143 hash with libsecp256k1's own verification.
#include "wallet_core/paying/tx_builder.h"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"
#include "bitcoin/transaction.h"
#include "wallet_core/errors.h"
#include "wallet_core/keys/keys.h"

namespace {

using bitcoin::Bytes;
using wallet::build_tx;
using wallet::BuiltTx;
using wallet::Txid;
using wallet::Utxo;

// The well-known BIP-39 test phrase, so the derived keys and addresses are the same on every run.
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kTo = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";  // an outside address (BIP-173)
constexpr const char* kInsufficient = "Saldo insuficiente";
// One text covers two causes: a payment amount under 546, and a send-all whose coins leave less
// than 546 after the fee.
constexpr const char* kMinimum = "Importe por debajo del mínimo (546 sat) o saldo insuficiente";

// Derived on first use and then shared by the tests; it is const, so no test can change it for the
// next.
const wallet::Account& account() {
  static const wallet::Account acc(kPhrase);
  return acc;
}

std::string change_addr() { return account().address(1, 0); }

// An arbitrary, distinct txid for coin number n.
Txid txid_of(int n) { return Txid::from_bytes(bitcoin::sha256(bitcoin::as_bytes("coin " + std::to_string(n)))); }

// Coins of the given values on receive addresses 0, 1, 2, ... in that order.
std::vector<Utxo> coins(const std::vector<std::int64_t>& values) {
  std::vector<Utxo> out;
  // Output numbers cycle through 0, 1, 2 and the last flag alternates, starting at true, so a
  // longer list mixes them. Tests overwrite fields where they need a particular value.
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back({txid_of(static_cast<int>(i)), static_cast<std::uint32_t>(i % 3), values[i], wallet::RECEIVE,
                   static_cast<std::uint32_t>(i), i % 2 == 0});
  return out;
}

// The ValueError message build_tx fails with, or "" when it succeeds.
std::string refusal(const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount, double rate,
                    bool send_all = false, const std::string& change = change_addr()) {
  // Another exception type leaves this helper and fails the test, so an unexpected failure can't
  // pass as a refusal.
  try {
    build_tx(account(), utxos, to, amount, rate, change, send_all);
    return "";
  } catch (const wallet::ValueError& e) {
    return e.what();
  }
}

// --- An independent BIP-143 hash for a P2WPKH input, SIGHASH_ALL. ---

void le(Bytes& out, std::uint64_t v, int n) {
  // Appends the low n bytes of v, lowest first: v = 258 with n = 4 gives 02 01 00 00.
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Puts the preimage for input i together by hand, so that a mistake in the builder's own hashing
// can't hide in the test. The standard fixes the field order and widths; moving one field gives
// another digest, and the verification in check_built fails.
bitcoin::Hash256 sighash(const bitcoin::Transaction& tx, std::size_t i, const bitcoin::Hash160& key_hash,
                         std::int64_t value) {
  Bytes prevouts, sequences, outputs;
  for (const auto& in : tx.inputs) {
    prevouts.insert(prevouts.end(), in.prevout.hash.begin(), in.prevout.hash.end());
    le(prevouts, in.prevout.n, 4);
    le(sequences, in.sequence, 4);
  }
  for (const auto& o : tx.outputs) {
    le(outputs, static_cast<std::uint64_t>(o.value), 8);
    // A single length byte is a valid compact size up to 252; the longest output script in these
    // tests is 42 bytes.
    outputs.push_back(static_cast<std::uint8_t>(o.script.size()));  // all scripts here are short
    outputs.insert(outputs.end(), o.script.begin(), o.script.end());
  }
  Bytes pre;
  le(pre, static_cast<std::uint32_t>(tx.version), 4);
  // Outpoints go before sequences. These two hashes are the same for each input of a transaction;
  // the outpoint, key hash, value and sequence added below tie the digest to input i.
  for (const Bytes* part : {&prevouts, &sequences}) {
    const auto h = bitcoin::sha256d(*part);
    pre.insert(pre.end(), h.begin(), h.end());
  }
  pre.insert(pre.end(), tx.inputs[i].prevout.hash.begin(), tx.inputs[i].prevout.hash.end());
  le(pre, tx.inputs[i].prevout.n, 4);
  // A P2WPKH input signs over the P2PKH script for its key hash. 0x19 is that script's length: 3
  // bytes here, 20 of hash and 2 closing opcodes make 25.
  pre.insert(pre.end(), {0x19, 0x76, 0xa9, 0x14});
  pre.insert(pre.end(), key_hash.begin(), key_hash.end());
  pre.insert(pre.end(), {0x88, 0xac});
  // The spent value is part of the digest, which is why check_built can expect a signature to fail
  // for value + 1.
  le(pre, static_cast<std::uint64_t>(value), 8);
  le(pre, tx.inputs[i].sequence, 4);
  const auto ho = bitcoin::sha256d(outputs);
  pre.insert(pre.end(), ho.begin(), ho.end());
  le(pre, tx.lock_time, 4);
  // The hash type takes four bytes here but a single byte at the end of the signature in the
  // witness.
  le(pre, 1, 4);
  return bitcoin::sha256d(pre);
}

// Parses the built hex and checks everything a node would for these inputs
// and the figures the user confirms. Returns the parsed transaction.
bitcoin::Transaction check_built(const BuiltTx& b, const std::vector<Utxo>& given, const std::string& to,
                                 const std::string& change) {
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  EXPECT_EQ(b.hex, bitcoin::to_hex(bitcoin::from_hex(b.hex)));  // lower case
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(b.hex));
  EXPECT_EQ(tx.version, 2);
  EXPECT_EQ(tx.lock_time, 0u);
  EXPECT_EQ(b.txid, Txid::of(tx));
  EXPECT_EQ(b.vsize, bitcoin::vsize(tx));

  // Outputs: the payment first, then change only when there is some.
  EXPECT_EQ(tx.outputs.size(), b.change > 0 ? 2u : 1u);
  EXPECT_EQ(tx.outputs.at(0).value, b.amount);
  EXPECT_EQ(tx.outputs.at(0).script, bitcoin::address_to_script(to));
  if (b.change > 0) {
    EXPECT_EQ(tx.outputs.at(1).value, b.change);
    EXPECT_EQ(tx.outputs.at(1).script, bitcoin::address_to_script(change));
  }

  // Inputs are matched to coins by outpoint, not by position, because the builder spends coins in
  // order of value and not in list order.
  std::map<std::pair<Txid, std::uint32_t>, Utxo> by_outpoint;
  for (const Utxo& u : given) by_outpoint[{u.txid, u.vout}] = u;
  std::int64_t in_total = 0;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    const auto& in = tx.inputs[i];
    // A sequence below 0xFFFFFFFE signals replaceability under BIP-125, so the fee can still be
    // raised while the payment is unconfirmed.
    EXPECT_EQ(in.sequence, 0xFFFFFFFDu);
    // A native segwit input carries its proof in the witness; anything in script_sig would make it
    // invalid.
    EXPECT_TRUE(in.script_sig.empty());
    const auto found = by_outpoint.find({Txid::from_bytes(in.prevout.hash), in.prevout.n});
    // The ASSERT macros of gtest need a void function and this one returns the transaction, so the
    // failure is recorded and the loop moves on by hand.
    if (found == by_outpoint.end()) {
      ADD_FAILURE() << "input spends no given coin";
      continue;
    }
    const Utxo& coin = found->second;
    in_total += coin.value;

    // Witness: a DER signature with SIGHASH_ALL, then the compressed key of
    // the coin's address.
    EXPECT_EQ(in.witness.size(), 2u);
    // The lines below index both witness items, so an input without exactly two is left here.
    if (in.witness.size() != 2) continue;
    const Bytes& sig = in.witness[0];
    const Bytes& pub = in.witness[1];
    EXPECT_EQ(pub.size(), 33u);
    EXPECT_TRUE(pub[0] == 0x02 || pub[0] == 0x03);
    const bitcoin::Hash160 key_hash = bitcoin::hash160(pub);
    // Version 0 and a 20-byte push of the key hash. Equality with the script of the address at the
    // coin's chain and index shows that the right key signed, not merely some key of the account.
    Bytes expected_script{0x00, 0x14};
    expected_script.insert(expected_script.end(), key_hash.begin(), key_hash.end());
    EXPECT_EQ(bitcoin::address_to_script(account().address(coin.chain, coin.index)), expected_script);
    EXPECT_EQ(sig.back(), 0x01);

    secp256k1_pubkey pk;
    secp256k1_ecdsa_signature s;
    EXPECT_TRUE(secp256k1_ec_pubkey_parse(ctx, &pk, pub.data(), pub.size()));
    // The last byte is the hash type and not part of the DER data, hence size() - 1.
    EXPECT_TRUE(secp256k1_ecdsa_signature_parse_der(ctx, &s, sig.data(), sig.size() - 1));
    // The call returns 1 when S lies in the upper half of its range. Nodes don't relay such
    // signatures, and secp256k1_ecdsa_verify rejects them too.
    EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, nullptr, &s), 0) << "high S";
    const auto h = sighash(tx, i, key_hash, coin.value);
    EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &s, h.data(), &pk), 1);
    // The same signature must not verify for another spent value.
    const auto wrong = sighash(tx, i, key_hash, coin.value + 1);
    EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &s, wrong.data(), &pk), 0);
  }
  std::int64_t out_total = 0;
  for (const auto& o : tx.outputs) out_total += o.value;
  // What the outputs leave over is the fee, so change that was folded into it must show up in
  // b.fee as well.
  EXPECT_EQ(in_total - out_total, b.fee);
  return tx;
}

// The figures follow 10.5 + 68 per input + 31 per P2WPKH output, rounded up: one input and two
// outputs give 140.5, so 141; three inputs and one output give 245.5, so 246.
TEST(Vbytes, PublishedExamples) {
  EXPECT_EQ(wallet::vbytes(1, 1), 110);
  EXPECT_EQ(wallet::vbytes(1, 2), 141);
  EXPECT_EQ(wallet::vbytes(2, 2), 209);
  EXPECT_EQ(wallet::vbytes(3, 1), 246);
  EXPECT_EQ(wallet::vbytes(0, 1), 42);
}

// One row of the table. Rows that expect an error stop at that field, so their figures stay at the
// defaults and are not compared.
struct Case {
  const char* name;
  std::vector<std::int64_t> values;  // coins in wallet order
  std::int64_t amount;
  double rate;
  bool send_all;
  const char* error;  // nullptr when the payment is built
  std::int64_t fee = 0, paid = 0, change = 0;
  // The order counts: it pins largest-first selection as well as the choice of coins.
  std::vector<std::int64_t> spent = {};  // values of the inputs, in order
};

// The fee is first estimated with a change output. One coin of 10000 at rate 1 costs 141: paying
// 9314 leaves 545, below 546, so the fee becomes 141 + 545 = 686; paying 9313 leaves 546, which
// stays as change. For 8000 from {3000, 5000, 4000}, 5000 falls short, so 4000 joins, the fee
// rises to 209 and the change is 9000 - 8000 - 209 = 791. Send-all counts one output: 178 vbytes
// at rate 2 cost 356.
const std::vector<Case> kCases = {
    {"one coin, change", {10000}, 9000, 1, false, nullptr, 141, 9000, 859, {10000}},
    {"exact cover", {10000}, 9859, 1, false, nullptr, 141, 9859, 0, {10000}},
    {"change 545 folded into the fee", {10000}, 9314, 1, false, nullptr, 686, 9314, 0, {10000}},
    {"change 546 kept", {10000}, 9313, 1, false, nullptr, 141, 9313, 546, {10000}},
    {"amount 545 below the minimum", {100000}, 545, 1, false, kMinimum},
    {"amount 546 passes", {100000}, 546, 1, false, nullptr, 141, 546, 99313, {100000}},
    {"rate 1.5 rounds 211.5 up", {10000}, 5000, 1.5, false, nullptr, 212, 5000, 4788, {10000}},
    {"rate 1.1 on 110 vbytes gives 122", {10000}, 0, 1.1, true, nullptr, 122, 9878, 0, {10000}},
    {"send all, largest first", {2000, 3000}, 0, 2, true, nullptr, 356, 4644, 0, {3000, 2000}},
    {"send all, no coins", {}, 0, 1, true, kMinimum},
    {"send all, fee leaves less than 546", {600}, 0, 1, true, kMinimum},
    {"send all, fee eats everything", {100}, 0, 1, true, kMinimum},
    {"no coins, positive amount", {}, 1000, 1, false, kInsufficient},
    {"no coins, zero amount", {}, 0, 1, false, kMinimum},
    {"no coins, negative amount", {}, -5, 1, false, kMinimum},
    {"zero amount, coins cover", {10000}, 0, 1, false, kMinimum},
    {"negative amount, coins cover", {10000}, -1000, 1, false, kMinimum},
    {"zero amount, coins below the fee", {100}, 0, 1, false, kInsufficient},
    {"all coins short", {1000, 2000}, 5000, 1, false, kInsufficient},
    {"stops at the first sufficient coin", {20000, 50000, 30000}, 40000, 1, false, nullptr, 141, 40000, 9859, {50000}},
    {"second coin needed, fee re-estimated", {3000, 5000, 4000}, 8000, 1, false, nullptr, 209, 8000, 791, {5000, 4000}},
    {"two coins cover exactly", {5000, 3209}, 8000, 1, false, nullptr, 209, 8000, 0, {5000, 3209}},
    {"rate 0 is free", {10000}, 9000, 0, false, nullptr, 0, 9000, 1000, {10000}},
    {"largest amount there can be", {10000}, std::numeric_limits<std::int64_t>::max(), 1, false, kInsufficient},
    {"smallest amount there can be", {10000}, std::numeric_limits<std::int64_t>::min(), 1, false, kMinimum},
    {"absurd rate", {10000}, 1000, 1e300, false, kInsufficient},
    {"absurd rate, send all", {10000}, 0, 1e300, true, kMinimum},
    {"not a number as rate", {10000}, 1000, std::numeric_limits<double>::quiet_NaN(), false, "Comisión inválida"},
    {"infinite rate", {10000}, 1000, std::numeric_limits<double>::infinity(), false, "Comisión inválida"},
    {"negative rate", {10000}, 1000, -1, false, "Comisión inválida"},
};

// The refusal rows also pin which message wins. With 100 sat and a zero amount, the 141 fee is
// already out of reach, so the shortage is reported before the minimum; with no coins at all, a
// zero amount gets the minimum text. A rate of 1e300 is finite and thus not an invalid rate, but
// its fee fits no int64, so the limits must be tested before the conversion.
TEST(BuildTx, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Utxo> utxos = coins(c.values);
    if (c.error) {
      EXPECT_EQ(refusal(utxos, kTo, c.amount, c.rate, c.send_all), c.error);
      continue;
    }
    const BuiltTx b = build_tx(account(), utxos, kTo, c.amount, c.rate, change_addr(), c.send_all);
    EXPECT_EQ(b.fee, c.fee);
    EXPECT_EQ(b.amount, c.paid);
    EXPECT_EQ(b.change, c.change);
    const bitcoin::Transaction tx = check_built(b, utxos, kTo, change_addr());
    std::vector<std::int64_t> spent;
    std::map<Txid, std::int64_t> value_of;
    // The txid alone is enough as a key because coins() gives distinct ones. An unknown txid would
    // read as 0 and break the comparison with c.spent.
    for (const Utxo& u : utxos) value_of[u.txid] = u.value;
    for (const auto& in : tx.inputs) spent.push_back(value_of[Txid::from_bytes(in.prevout.hash)]);
    EXPECT_EQ(spent, c.spent);
  }
}

TEST(BuildTx, RoundTripOfInputsAndTheListLeftAsGiven) {
  std::vector<Utxo> utxos = coins({1500, 70000, 800, 70000, 25000});
  // check_built derives the expected address from the coin's chain and index, so a builder that
  // assumed the receive chain, or used the list position as index, would fail here.
  utxos[2].chain = wallet::CHANGE;  // a change coin among receive coins
  utxos[2].index = 7;
  utxos[3].vout = 42;
  const std::vector<Utxo> before = utxos;
  const BuiltTx b = build_tx(account(), utxos, kTo, 0, 3.7, change_addr(), true);
  // Sorting for selection must happen on a copy; the caller's list keeps its order.
  EXPECT_EQ(utxos, before);
  const bitcoin::Transaction tx = check_built(b, utxos, kTo, change_addr());
  // Largest first; the two 70 000 coins in wallet order.
  const std::vector<std::size_t> order = {1, 3, 4, 0, 2};
  ASSERT_EQ(tx.inputs.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const Utxo& u = utxos[order[i]];
    // The serialised outpoint holds the display-order txid reversed.
    Bytes reversed = bitcoin::from_hex(u.txid.hex());
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(Bytes(tx.inputs[i].prevout.hash.begin(), tx.inputs[i].prevout.hash.end()), reversed);
    EXPECT_EQ(tx.inputs[i].prevout.n, u.vout);
  }
  const std::int64_t total = 1500 + 70000 + 800 + 70000 + 25000;
  // Five inputs and one output are 381.5, so 382 vbytes; 382 * 3.7 = 1413.4 rounds up to a fee of
  // 1414, leaving 165886 of the 167300.
  EXPECT_EQ(b.fee, static_cast<std::int64_t>(std::ceil(wallet::vbytes(5, 1) * 3.7)));
  EXPECT_EQ(b.amount, total - b.fee);
}

// Ties are settled by position in the list. After the swap the first coin has address index 2, so
// a tie broken by address index would give another order and fail.
TEST(BuildTx, EqualValuesKeepWalletOrder) {
  std::vector<Utxo> utxos = coins({5000, 5000, 5000});
  // Normal mode takes the first of equals.
  BuiltTx b = build_tx(account(), utxos, kTo, 4000, 1, change_addr());
  bitcoin::Transaction tx = check_built(b, utxos, kTo, change_addr());
  // 5000 covers 4000 + 141, so a second coin would be one too many.
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(Txid::from_bytes(tx.inputs[0].prevout.hash), utxos[0].txid);
  // Send-all keeps them in the order given, whatever that order is.
  std::swap(utxos[0], utxos[2]);
  b = build_tx(account(), utxos, kTo, 0, 1, change_addr(), true);
  tx = check_built(b, utxos, kTo, change_addr());
  ASSERT_EQ(tx.inputs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Txid::from_bytes(tx.inputs[i].prevout.hash), utxos[i].txid);
}

// 9000 + 8000 is short of 20000, so the three coins are needed. They share one key, yet each
// outpoint gives its own digest, and a signature copied from one input to another would not
// verify.
TEST(BuildTx, SeveralCoinsOfOneAddressAreEachSigned) {
  std::vector<Utxo> utxos = coins({9000, 8000, 7000});
  for (Utxo& u : utxos) u.index = 3;
  const BuiltTx b = build_tx(account(), utxos, kTo, 20000, 1, change_addr());
  const bitcoin::Transaction tx = check_built(b, utxos, kTo, change_addr());
  EXPECT_EQ(tx.inputs.size(), 3u);
}

// Each output is counted at its own size: a P2WPKH payment keeps the old
// figures, every other form pays for its longer (or shorter) script.
TEST(BuildTx, PaysEveryKindOfAddress) {
  struct Case {
    std::string to;
    // 8 bytes of value, 1 of script length, then the script: 22 bytes give 31, a 34-byte P2TR or
    // P2WSH script gives 43.
    std::int64_t output_vbytes;
    // For P2TR: 10.5 + 68 + 43 + 31 = 152.5, rounded up to 153, times 2 is 306.
    std::int64_t fee;  // 1 input, payment + P2WPKH change, 2 sat/vB
  };
  const Case cases[] = {
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", 31, 282},                      // P2WPKH: as before
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", 43, 306},  // P2TR
      {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", 43, 306},  // P2WSH
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", 27, 274},                            // v2, 16 bytes
      {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa", 34, 288},                              // P2PKH
      {"36j4NfKv6Akva9amjWrLG6MuSQym1GuEmm", 32, 284},                              // P2SH
  };
  // Large enough that change stays far above 546 in each case; folded change would alter the fee
  // being compared.
  const std::vector<Utxo> utxos = coins({60000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const Bytes script = bitcoin::address_to_script(c.to);
    EXPECT_EQ(wallet::output_vbytes(script.size()), c.output_vbytes);
    const BuiltTx b = build_tx(account(), utxos, c.to, 10000, 2, change_addr());
    check_built(b, utxos, c.to, change_addr());
    EXPECT_EQ(b.fee, c.fee);
  }
  // The overload taking script sizes must agree with the one taking an output count, which stands
  // for 22-byte P2WPKH scripts.
  EXPECT_EQ(wallet::vbytes(2, std::vector<std::size_t>{22, 22}), wallet::vbytes(2, 2));
  EXPECT_EQ(wallet::vbytes(1, std::vector<std::size_t>{25}), 113);  // P2PKH: ceil(10.5 + 68 + 34)
}

// Virtual size straight from the bytes, as a node counts it: the witness
// part (marker, flag and stacks) weighs 1, everything else 4.
std::int64_t real_vsize(const std::string& hex, const bitcoin::Transaction& tx) {
  // Two hex digits make one byte.
  const auto total = static_cast<std::int64_t>(hex.size() / 2);
  std::int64_t witness = 2;  // marker and flag
  for (const auto& in : tx.inputs) {
    witness += 1;  // item count (always below 253 here)
    // One length byte per item is enough, since a signature or a compressed key is well below 253
    // bytes.
    for (const Bytes& item : in.witness) witness += 1 + static_cast<std::int64_t>(item.size());
  }
  // The non-witness bytes count three extra times. A 222-byte transaction with 109 witness bytes
  // weighs 3 * 113 + 222 = 561.
  const std::int64_t weight = 3 * (total - witness) + total;
  // Adding 3 makes the integer division round up: 561 gives 141, not 140.
  return (weight + 3) / 4;
}

// Whatever the destination, the signed transaction pays at least the rate the
// user chose, per virtual byte it really has: with change, with change
// folded into the fee, and sending everything.
TEST(BuildTx, FeeRateIsAtLeastTheChosenRateForEveryDestination) {
  const std::vector<std::string> destinations = {
      kTo,                                                                           // P2WPKH
      "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3",              // P2WSH
      "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0",              // P2TR
      "36j4NfKv6Akva9amjWrLG6MuSQym1GuEmm",                                          // P2SH
      "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa",                                          // P2PKH
      "bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs",                                        // v2, 16 bytes
      "bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y",  // v1, 40 bytes
      "BC1SW50QGDZ25J",                                                              // v16, 2 bytes
  };
  struct Rate {
    std::int64_t num, den;  // sat per vbyte as a fraction, so the check is exact
  };
  const Rate rates[] = {{1, 1}, {11, 10}, {10, 1}};
  // The three ways the leftover can go: its own output, into the fee, or none because everything
  // is sent.
  enum class Mode { change, folded, send_all };
  // Both coins are needed in the three modes: the amounts of the first two exceed 60000, and
  // send-all takes the whole list. That keeps the input count at 2, as fee2 assumes.
  const std::vector<Utxo> utxos = coins({60000, 50000});
  const std::int64_t total = 110000;
  for (const std::string& to : destinations) {
    const std::size_t script = bitcoin::address_to_script(to).size();
    for (const Rate& r : rates) {
      const double rate = static_cast<double>(r.num) / static_cast<double>(r.den);
      for (const Mode mode : {Mode::change, Mode::folded, Mode::send_all}) {
        SCOPED_TRACE(to + " at " + std::to_string(rate) + " mode " + std::to_string(static_cast<int>(mode)));
        // The fee for two inputs, this payment and a 22-byte change script, worked out beforehand
        // so that the folded amount can be aimed just under the change limit.
        const std::int64_t fee2 = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(wallet::vbytes(2, std::vector<std::size_t>{script, 22})) * rate));
        // Folded mode leaves 300 over, below 546. With a P2WPKH payment at rate 1, fee2 is 209,
        // the amount 109491 and the final fee 509. Send-all is given 0 because the builder works
        // out the payment itself.
        const std::int64_t amount = mode == Mode::change ? 80000 : mode == Mode::folded ? total - fee2 - 300 : 0;
        const BuiltTx b = build_tx(account(), utxos, to, amount, rate, change_addr(), mode == Mode::send_all);
        const bitcoin::Transaction tx = check_built(b, utxos, to, change_addr());
        ASSERT_EQ(tx.inputs.size(), 2u);
        EXPECT_EQ(tx.outputs.size(), mode == Mode::change ? 2u : 1u);
        const std::int64_t vsize = real_vsize(b.hex, tx);
        EXPECT_EQ(b.fee, total - b.amount - b.change);
        // Cross-multiplied to stay in integers, as 1.1 has no exact double. At 11/10 and 209
        // vbytes the fee is 230, and 230 * 10 = 2300 is at least 209 * 11 = 2299.
        EXPECT_GE(b.fee * r.den, vsize * r.num) << "fee " << b.fee << " for " << vsize << " vB";
      }
    }
  }
}

// The first call has two faults, a wrong checksum and a negative coin, and the address message
// must win. The second has no coins, yet the address is again what gets reported.
TEST(BuildTx, DestinationIsDecodedFirstWithTheDecodersMessage) {
  std::vector<Utxo> bad = coins({10000});
  bad[0].value = -1;
  EXPECT_EQ(refusal(bad, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", 1000, 1),
            "Dirección no válida: suma de comprobación incorrecta");
  EXPECT_EQ(refusal({}, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", 1000, 1),
            "Dirección no válida: es de otra red (testnet o regtest)");
  EXPECT_EQ(refusal(coins({10000}), "", 1000, 1), "Dirección no válida");
  EXPECT_EQ(refusal(coins({10000}), kTo, 1000, std::nan(""), false), "Comisión inválida");
}

// An empty result from refusal means the payment was built although the change text is no address.
// Leftovers of 0 and 545 make no output, so the text is not read; 9000 leaves 859, which needs the
// output and therefore the address.
TEST(BuildTx, ChangeAddressIsDecodedOnlyForAChangeOutput) {
  EXPECT_EQ(refusal(coins({10000}), kTo, 9859, 1, false, "no es una dirección"), "");  // exact cover
  EXPECT_EQ(refusal(coins({10000}), kTo, 9314, 1, false, "no es una dirección"), "");  // change folded
  EXPECT_EQ(refusal(coins({10000}), kTo, 9000, 1, false, "no es una dirección"),
            "Dirección no válida: contiene caracteres no permitidos");
}

TEST(BuildTx, CoinsThatCannotBeAreRefused) {
  // 21 million BTC in satoshis. It is even, so the two halves used below, one of them raised by 1,
  // exceed it by exactly 1.
  const std::int64_t max_money = 2'100'000'000'000'000;
  std::vector<Utxo> negative = coins({10000, 5000});
  // The first coin alone would cover the payment, so this shows that coins are checked even when
  // selection has no need of them.
  negative[1].value = -1;
  EXPECT_EQ(refusal(negative, kTo, 1000, 1), "Moneda no válida: valor negativo");

  EXPECT_EQ(refusal(coins({max_money / 2 + 1, max_money / 2}), kTo, 1000, 1),
            "Monedas no válidas: suman más de 21 millones de BTC");
  // A plain int64 sum of these two would overflow, so the limit has to be tested before they are
  // added.
  EXPECT_EQ(refusal(coins({std::numeric_limits<std::int64_t>::max(), 1}), kTo, 1000, 1),
            "Monedas no válidas: suman más de 21 millones de BTC");
  // The whole supply in one coin is still a coin.
  EXPECT_EQ(refusal(coins({max_money}), kTo, 0, 1, true), "");

  std::vector<Utxo> chain = coins({10000});
  // The account's addresses come from chains 0 and 1; 2 is the first value past them.
  chain[0].chain = static_cast<wallet::Chain>(2);
  EXPECT_EQ(refusal(chain, kTo, 1000, 1), "Moneda no válida: posición de clave incorrecta");
  std::vector<Utxo> index = coins({10000});
  // The first hardened index in BIP-32; ordinary address indexes end one below it.
  index[0].index = 0x80000000u;
  EXPECT_EQ(refusal(index, kTo, 1000, 1), "Moneda no válida: posición de clave incorrecta");
}

// The unconfirmed coin is the larger one and has to be chosen: the confirmed 4000 could not cover
// 5000 plus the fee, so a builder that skipped unconfirmed coins would refuse the payment.
TEST(BuildTx, UnconfirmedCoinsAreSpentLikeConfirmedOnes) {
  std::vector<Utxo> utxos = coins({4000, 9000});
  utxos[1].confirmed = false;
  const BuiltTx b = build_tx(account(), utxos, kTo, 5000, 1, change_addr());
  const bitcoin::Transaction tx = check_built(b, utxos, kTo, change_addr());
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(Txid::from_bytes(tx.inputs[0].prevout.hash), utxos[1].txid);
}

}  // namespace
