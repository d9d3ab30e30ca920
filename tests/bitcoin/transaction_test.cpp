// Transactions: published serialisations parse and re-serialise byte for
// byte with their identifiers, weight and size; the parser refuses every
// malformed or hostile input with a TxParseError and nothing else.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"

namespace bitcoin {
namespace {

nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(WALLET_TEST_DATA) + "/" + name);
  if (!in) throw std::runtime_error("missing " + name);
  return nlohmann::json::parse(in);
}

// The reason parse gives for refusing bytes, or "" when it accepts them.
std::string refusal(const Bytes& b) {
  try {
    parse(b);
    return "";
  } catch (const TxParseError& e) {
    return e.what();
  }
}

Bytes bip143_signed() { return from_hex(load("bip143_vectors.json")["examples"][0]["signed"].get<std::string>()); }

TEST(Transaction, PublishedTransactionsRoundTripWithTheirIdentifiersAndSizes) {
  const nlohmann::json data = load("transactions.json");
  for (const auto& v : data["transactions"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const Bytes raw = from_hex(v["hex"].get<std::string>());
    const Transaction tx = parse(raw);
    EXPECT_EQ(serialize(tx), raw);
    EXPECT_EQ(txid(tx), v["txid"]);
    EXPECT_EQ(wtxid(tx), v["wtxid"]);
    EXPECT_EQ(hash_to_display_hex(txid_hash(tx)), v["txid"]);
    EXPECT_EQ(weight(tx), v["weight"].get<std::int64_t>());
    EXPECT_EQ(vsize(tx), v["vsize"].get<std::int64_t>());
  }
}

TEST(Transaction, FieldsOfTheBip143UnsignedExample) {
  const auto ex = load("bip143_vectors.json")["examples"][0];
  const Transaction tx = parse(from_hex(ex["unsigned"].get<std::string>()));
  EXPECT_EQ(tx.version, 1);
  ASSERT_EQ(tx.inputs.size(), 2u);
  EXPECT_EQ(hash_to_display_hex(tx.inputs[0].prevout.hash),
            "9f96ade4b41d5433f4eda31e1738ec2b36f6e7d1420d94a6af99801a88f7f7ff");
  EXPECT_EQ(tx.inputs[0].prevout.n, 0u);
  EXPECT_EQ(tx.inputs[0].sequence, 0xffffffeeu);
  EXPECT_EQ(tx.inputs[1].prevout.n, 1u);
  EXPECT_EQ(tx.inputs[1].sequence, 0xffffffffu);
  EXPECT_TRUE(tx.inputs[1].script_sig.empty());
  EXPECT_FALSE(has_witness(tx));
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0].value, 112340000);
  EXPECT_EQ(to_hex(tx.outputs[0].script), "76a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac");
  EXPECT_EQ(tx.outputs[1].value, 223450000);
  EXPECT_EQ(tx.lock_time, 17u);
  // Without witnesses both forms are the same bytes, and weight is 4 x size.
  EXPECT_EQ(serialize(tx, true), serialize(tx, false));
  EXPECT_EQ(weight(tx), 4 * static_cast<std::int64_t>(serialize(tx).size()));
}

TEST(Transaction, WitnessesOnlyInTheSegwitForm) {
  const Transaction tx = parse(bip143_signed());
  ASSERT_TRUE(has_witness(tx));
  EXPECT_TRUE(tx.inputs[0].witness.empty());
  ASSERT_EQ(tx.inputs[1].witness.size(), 2u);
  EXPECT_EQ(to_hex(tx.inputs[1].witness[1]), "025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357");
  const Bytes legacy = serialize(tx, false);
  const Transaction stripped = parse(legacy);
  EXPECT_FALSE(has_witness(stripped));
  EXPECT_EQ(txid(stripped), txid(tx));
  EXPECT_EQ(wtxid(stripped), txid(tx));
}

TEST(Transaction, LargeCountsUseLongerCompactSizes) {
  Transaction tx;
  tx.inputs.resize(300);  // a three-byte count (0xfd ...)
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) tx.inputs[i].prevout.n = static_cast<std::uint32_t>(i);
  tx.inputs[299].witness = {Bytes(70000, 0xab)};  // a five-byte item length (0xfe ...)
  tx.outputs.push_back({-1, Bytes(253, 0x51)});
  const Bytes raw = serialize(tx);
  EXPECT_EQ(raw[6], 0xfd);
  EXPECT_EQ(parse(raw), tx);
}

TEST(Transaction, TxidFromDisplayHexReversesTheBytes) {
  const Hash256 h = txid_from_hex("00000000000000000000000000000000000000000000000000000000000000ff");
  EXPECT_EQ(h[0], 0xff);
  EXPECT_EQ(h[31], 0x00);
  EXPECT_EQ(hash_to_display_hex(txid_from_hex("4A5E1E4BAAB89F3A32518A88C31BC87F618F76673E2CC77AB2127B7AFDEDA33B")),
            "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  EXPECT_THROW(txid_from_hex(""), std::invalid_argument);
  EXPECT_THROW(txid_from_hex(std::string(63, 'a')), std::invalid_argument);
  EXPECT_THROW(txid_from_hex(std::string(62, 'a') + "g0"), std::invalid_argument);
  EXPECT_THROW(txid_from_hex(std::string(66, 'a')), std::invalid_argument);
}

TEST(TransactionParse, EveryTruncationIsRefused) {
  const Bytes raw = bip143_signed();
  for (std::size_t n = 0; n < raw.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(refusal(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n))), "");
  }
}

TEST(TransactionParse, MalformedInputsGiveTheirReason) {
  const Bytes raw = bip143_signed();
  Bytes trailing = raw;
  trailing.push_back(0);
  EXPECT_EQ(refusal(trailing), "trailing bytes after the transaction");

  Bytes flag = raw;
  flag[5] = 0x02;
  EXPECT_EQ(refusal(flag), "unknown segwit flag");

  // Version, then a count claiming 2^64-1 inputs.
  EXPECT_EQ(refusal(from_hex("02000000ffffffffffffffffff")), "size of input count exceeds the bytes left");
  // 0xfd introducing a value that fits in one byte.
  EXPECT_EQ(refusal(from_hex("02000000fd0100" + std::string(82, '0'))), "non-canonical size of input count");
  // Segwit marker, then no inputs.
  EXPECT_EQ(refusal(from_hex("020000000001000100000000")), "transaction has no inputs");
  // Segwit form whose only stack is empty.
  Transaction tx;
  tx.inputs.resize(1);
  tx.outputs.push_back({1000, {0x51}});
  Bytes empty_stacks = serialize(tx);
  empty_stacks.insert(empty_stacks.begin() + 4, {0x00, 0x01});
  empty_stacks.insert(empty_stacks.end() - 4, 0x00);
  EXPECT_EQ(refusal(empty_stacks), "segwit form without any witness");
  // An output script claiming more bytes than remain.
  Bytes script_len = serialize(tx);
  const std::size_t at = 4 + 1 + 41 + 1 + 8;
  script_len[at] = 0xfe;
  EXPECT_NE(refusal(script_len), "");
  // One byte too many once the length byte itself is read: the bound must
  // count only the bytes after it.
  script_len[at] = static_cast<std::uint8_t>(script_len.size() - at);
  EXPECT_EQ(refusal(script_len), "size of output script exceeds the bytes left");
  script_len[at] = static_cast<std::uint8_t>(script_len.size() - at - 1);
  EXPECT_EQ(refusal(script_len), "transaction truncated");  // the script ate the lock time
}

TEST(TransactionParse, HostileCountsAllocateNothingLarge) {
  // A witness stack count of 2^32-1 with four bytes behind it must be
  // refused before any vector of that size exists.
  Transaction tx;
  tx.inputs.resize(1);
  tx.inputs[0].witness = {{0x01}};
  tx.outputs.push_back({1000, {0x51}});
  Bytes raw = serialize(tx);
  const std::size_t stack_at = raw.size() - 4 - 3;  // count, item length, item, lock time
  ASSERT_EQ(raw[stack_at], 0x01);
  raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(stack_at));
  raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(stack_at), {0xfe, 0xff, 0xff, 0xff, 0xff});
  EXPECT_EQ(refusal(raw), "size of witness stack exceeds the bytes left");
}

TEST(TransactionParse, CorruptedBytesNeverEscapeAsAnotherFailure) {
  const Bytes raw = bip143_signed();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x01, 0xfc, 0xfd, 0xfe, 0xff}) {
      Bytes b = raw;
      b[i] = v;
      try {
        const Transaction tx = parse(b);
        EXPECT_EQ(serialize(tx), b) << "byte " << i;  // accepted means canonical
      } catch (const TxParseError&) {}
    }
  }
}

}  // namespace
}  // namespace bitcoin
