// BIP-143 hashes, signing and the signing carrier: the published examples
// hash, sign and serialise to the published bytes; verification refuses
// anything but a valid low-S signature of the right message by the right key.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

#include "bitcoin/bip32.h"
#include "bitcoin/bytes.h"
#include "bitcoin/ecdsa.h"
#include "bitcoin/hash.h"
#include "bitcoin/psbt.h"
#include "bitcoin/script.h"
#include "bitcoin/secp.h"
#include "bitcoin/sighash.h"
#include "bitcoin/transaction.h"

namespace bitcoin {
namespace {

// Follows a P2WPKH spend from transaction hash to signature to finished transaction, mostly
// against the published BIP-143 examples. The JSON is parsed once and lives as long as the
// program, so references into it stay valid; tests pick examples by position, which makes their
// order in the file matter. The Bip143 tests check the hash, the Ecdsa tests take that hash as
// given and sign or verify it, and the Psbt tests run both through sign and look at which inputs
// received a signature.
const nlohmann::json& examples() {
  static const nlohmann::json data = [] {
    std::ifstream in(WALLET_TEST_DATA "/bip143_vectors.json");
    if (!in) throw std::runtime_error("missing bip143_vectors.json");
    return nlohmann::json::parse(in)["examples"];
  }();
  return data;
}

Bytes hex_of(const nlohmann::json& v, const char* member) { return from_hex(v[member].get<std::string>()); }

// A P2WPKH script is 22 bytes: 00, the push length 14 (hex), then the 20-byte key hash. Skipping
// two bytes leaves exactly what Hash160 holds, so the argument must be such a script.
Hash160 key_hash_of(const Bytes& p2wpkh) {
  Hash160 h;
  std::copy(p2wpkh.begin() + 2, p2wpkh.end(), h.begin());
  return h;
}

// The input must be a 33-byte compressed key, because the copy takes its length from the source.
PubKey pubkey_from(const Bytes& b) {
  PubKey pk;
  std::copy(b.begin(), b.end(), pk.begin());
  return pk;
}

TEST(Bip143, PublishedSighashesAndTheirParts) {
  for (const auto& ex : examples()) {
    SCOPED_TRACE(ex["name"].get<std::string>());
    const Transaction tx = parse(hex_of(ex, "unsigned"));
    // These three hashes are the same for all inputs of a transaction under SIGHASH_ALL, so they
    // can be computed once; the two overloads called below must agree with and without them.
    const Bip143Shared shared = bip143_shared(tx);
    EXPECT_EQ(to_hex(shared.hash_prevouts), ex["hash_prevouts"]);
    EXPECT_EQ(to_hex(shared.hash_sequence), ex["hash_sequence"]);
    EXPECT_EQ(to_hex(shared.hash_outputs), ex["hash_outputs"]);

    const Bytes code = p2wpkh_script_code(key_hash_of(hex_of(ex, "script_pubkey")));
    const std::size_t input = ex["input"];
    const std::int64_t value = ex["value"];
    EXPECT_EQ(to_hex(bip143_sighash(tx, input, code, value)), ex["sighash"]);
    EXPECT_EQ(to_hex(bip143_sighash(tx, input, code, value, shared)), ex["sighash"]);
    // The spent value is committed to: one satoshi more is another hash.
    EXPECT_NE(to_hex(bip143_sighash(tx, input, code, value + 1)), ex["sighash"]);
    // An index equal to the input count is the first one out of range.
    EXPECT_THROW(bip143_sighash(tx, tx.inputs.size(), code, value), std::out_of_range);
  }
}

// The leading 19 is the length prefix: 25 bytes follow, namely 76 a9 14, the 20-byte key hash,
// then 88 ac.
TEST(Bip143, ScriptCodeOfTheNativeExample) {
  const auto& ex = examples()[0];
  EXPECT_EQ(to_hex(p2wpkh_script_code(key_hash_of(hex_of(ex, "script_pubkey")))),
            "1976a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
}

TEST(Ecdsa, SigningReproducesThePublishedDeterministicSignatures) {
  for (const auto& ex : examples()) {
    SCOPED_TRACE(ex["name"].get<std::string>());
    Hash256 msg;
    const Bytes h = hex_of(ex, "sighash");
    std::copy(h.begin(), h.end(), msg.begin());
    // Comparing bytes works only because the nonce is derived from key and message; a random one
    // would give a different valid signature each time. The 0x01 is the hash type, appended after
    // the DER signature.
    const Bytes sig = ecdsa_sign(hex_of(ex, "private_key"), msg, 0x01);
    EXPECT_EQ(to_hex(sig), ex["signature"]);
    // ecdsa_verify takes bare DER, so the hash-type byte is cut off first.
    const Bytes der(sig.begin(), sig.end() - 1);
    EXPECT_TRUE(ecdsa_verify(der, hex_of(ex, "public_key"), msg));
  }
}

TEST(Ecdsa, VerificationRefusesWhatIsNotAValidLowSSignature) {
  const auto& ex = examples()[0];
  Hash256 msg;
  const Bytes h = hex_of(ex, "sighash");
  std::copy(h.begin(), h.end(), msg.begin());
  const Bytes pub = hex_of(ex, "public_key");
  const Bytes sig = hex_of(ex, "signature");
  const Bytes der(sig.begin(), sig.end() - 1);

  Hash256 other = msg;
  other[0] ^= 1;
  EXPECT_FALSE(ecdsa_verify(der, pub, other));
  EXPECT_FALSE(ecdsa_verify(der, hex_of(examples()[1], "public_key"), msg));
  Bytes flipped = der;
  // Bytes 0 to 3 are DER tags and lengths, so byte 10 falls inside R: the encoding stays well
  // formed and the value is wrong.
  flipped[10] ^= 1;
  EXPECT_FALSE(ecdsa_verify(flipped, pub, msg));
  EXPECT_FALSE(ecdsa_verify({}, pub, msg));
  EXPECT_FALSE(ecdsa_verify(der, {}, msg));
  EXPECT_FALSE(ecdsa_verify(sig, pub, msg));  // the hash-type byte is not DER

  // The same signature with S replaced by n - S verifies mathematically but
  // is not standard.
  secp256k1_ecdsa_signature parsed;
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_der(secp(), &parsed, der.data(), der.size()));
  unsigned char compact[64];
  secp256k1_ecdsa_signature_serialize_compact(secp(), compact, &parsed);
  static const unsigned char order[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                          0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  // Computes n - S in place, big-endian, from the last byte to the first. The compact form keeps R
  // in bytes 0 to 31 and S in 32 to 63. If the last byte of S were 80, 65 - 80 gives -15, so 241
  // is stored and 1 is borrowed from the next byte.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = order[i] - compact[32 + i] - borrow;
    borrow = d < 0;
    compact[32 + i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
  }
  secp256k1_ecdsa_signature high;
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(secp(), &high, compact));
  // 72 bytes is the longest DER signature: a 2-byte header and two integers of up to 2 + 33 bytes.
  // len goes in as the capacity and comes back as the size used.
  unsigned char high_der[72];
  std::size_t len = sizeof high_der;
  secp256k1_ecdsa_signature_serialize_der(secp(), high_der, &len, &high);
  EXPECT_FALSE(ecdsa_verify(Bytes(high_der, high_der + len), pub, msg));

  // Zero is outside the valid range of secrets, and 31 bytes is the wrong length.
  EXPECT_THROW(ecdsa_sign(Bytes(32, 0), msg, 1), std::invalid_argument);
  EXPECT_THROW(ecdsa_sign(Bytes(31, 1), msg, 1), std::invalid_argument);
}

TEST(Psbt, SigningTheNativeExampleGivesThePublishedTransaction) {
  const auto& ex = examples()[0];
  const Transaction signed_tx = parse(hex_of(ex, "signed"));
  Psbt p = make_psbt(parse(hex_of(ex, "unsigned")));
  // Input 0 spends a P2PK output: not ours to sign here.
  p.inputs[0].witness_utxo =
      TxOut{625000000, from_hex("2103c9f4836b9a4f77fc0d81f7bcb01b7f1b35916864b9476c241ce9fc198bd25432ac")};
  p.inputs[1].witness_utxo = TxOut{ex["value"].get<std::int64_t>(), hex_of(ex, "script_pubkey")};

  // The return value counts the inputs signed. Input 0 has a UTXO, but its script is not this
  // key's P2WPKH script, so it is passed over.
  EXPECT_EQ(sign(p, hex_of(ex, "private_key")), 1u);
  EXPECT_TRUE(p.inputs[0].partial_sigs.empty());
  ASSERT_EQ(p.inputs[1].partial_sigs.size(), 1u);
  EXPECT_EQ(to_hex(p.inputs[1].partial_sigs[0].first), ex["public_key"]);
  EXPECT_EQ(to_hex(p.inputs[1].partial_sigs[0].second), ex["signature"]);

  // Signing again with the same key replaces, never duplicates.
  EXPECT_EQ(sign(p, hex_of(ex, "private_key")), 1u);
  EXPECT_EQ(p.inputs[1].partial_sigs.size(), 1u);

  Transaction tx = p.tx;
  tx.inputs[0].script_sig = signed_tx.inputs[0].script_sig;  // the published P2PK signature
  // A P2WPKH witness is the signature with its hash type, then the public key; the other order
  // would not serialise to the published bytes.
  tx.inputs[1].witness = {p.inputs[1].partial_sigs[0].second, hex_of(ex, "public_key")};
  EXPECT_EQ(to_hex(serialize(tx)), ex["signed"]);
}

TEST(Psbt, SignsEveryInputOfTheKeyAndOnlyThose) {
  const auto& ex = examples()[0];
  const Bytes secret = hex_of(ex, "private_key");
  const PubKey pub = pubkey_from(hex_of(ex, "public_key"));
  const Bytes mine = p2wpkh_script(pub);
  Transaction tx;
  tx.inputs.resize(4);
  // Distinct output numbers keep the four inputs from spending the same coin.
  for (std::uint32_t i = 0; i < 4; ++i) tx.inputs[i].prevout.n = i;
  tx.outputs.push_back({1000, mine});
  Psbt p = make_psbt(tx);
  p.inputs[0].witness_utxo = TxOut{5000, mine};
  p.inputs[1].witness_utxo = TxOut{6000, hex_of(examples()[1], "script_pubkey")};  // another key
  p.inputs[3].witness_utxo = TxOut{7000, mine};                                    // input 2 has none

  EXPECT_EQ(sign(p, secret, pub), 2u);
  EXPECT_EQ(p.inputs[0].partial_sigs.size(), 1u);
  EXPECT_TRUE(p.inputs[1].partial_sigs.empty());
  EXPECT_TRUE(p.inputs[2].partial_sigs.empty());
  ASSERT_EQ(p.inputs[3].partial_sigs.size(), 1u);

  // Each signature commits to its own input and value.
  const Bytes code = p2wpkh_script_code(hash160(pub));
  for (std::size_t i : {0u, 3u}) {
    const Bytes& sig = p.inputs[i].partial_sigs[0].second;
    EXPECT_EQ(sig.back(), SIGHASH_ALL);
    const Bytes der(sig.begin(), sig.end() - 1);
    // The hash is rebuilt with this input's index and value, so a signature made for input 0 at
    // 5000 would fail on input 3 at 7000.
    const Hash256 h = bip143_sighash(p.tx, i, code, p.inputs[i].witness_utxo->value);
    EXPECT_TRUE(ecdsa_verify(der, pub, h));
  }
}

TEST(Psbt, OnlyAnUnsignedTransactionIsWrapped) {
  Transaction tx;
  tx.inputs.resize(1);
  tx.inputs[0].witness = {{0x01}};
  EXPECT_THROW(make_psbt(tx), std::invalid_argument);
  // Cleared before script_sig is set, so that each refusal has a single cause.
  tx.inputs[0].witness.clear();
  tx.inputs[0].script_sig = {0x51};
  EXPECT_THROW(make_psbt(tx), std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin
