// Known answers for the hash functions, HMAC and PBKDF2 (FIPS 180, the
// RIPEMD-160 paper, RFC 4231, RFC 6070-style PBKDF2-SHA512 values).
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {
namespace {

// Pins the hash primitives to fixed published answers, compared as lower-case hex so that a
// mismatch is readable. Plain digests come first, then HMAC-SHA512 and PBKDF2, which is built on
// it, so a fault low down shows in the earlier tests as well. The last two tests have no published
// values: random bytes are checked for being filled in and different, and hex conversion, on which
// the other comparisons rest, for its round trip and refusals.
TEST(Hash, Sha256KnownAnswers) {
  EXPECT_EQ(to_hex(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // sha256d hashes the 32-byte digest of the first pass again.
  EXPECT_EQ(to_hex(sha256d(as_bytes("hello"))), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
}

TEST(Hash, Ripemd160KnownAnswers) {
  EXPECT_EQ(to_hex(ripemd160(as_bytes(""))), "9c1185a5c5e9fc54612808977ee8f548b2258d31");
  EXPECT_EQ(to_hex(ripemd160(as_bytes("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  EXPECT_EQ(to_hex(ripemd160(as_bytes("message digest"))), "5d0689ef49d2fae572b881b123a85ffa21595f36");
}

TEST(Hash, Hash160OfGeneratorPoint) {
  // The compressed generator point; its HASH160 is the program of the BIP-173
  // example address bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4.
  Bytes g = from_hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  // HASH160 is RIPEMD-160 over SHA-256, which gives 20 bytes.
  EXPECT_EQ(to_hex(hash160(g)), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

// The key is held as hex because it may contain unprintable bytes, while data is used as the raw
// text.
struct HmacCase {
  std::string key_hex;
  std::string data;
  std::string mac_hex;
};

TEST(Hash, HmacSha512Rfc4231) {
  const HmacCase cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
       "02e696c203a126854"},
      {to_hex(as_bytes("Jefe")), "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4"
       "b636e070a38bce737"},
      // A key longer than the block size is hashed first.
      {std::string(262, 'a'),  // 131 bytes of 0xaa
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0ae"
       "c8b915a985d786598"},
  };
  for (const auto& c : cases) {
    // Every key passes through hex, so "Jefe" is stored as 4a656665 and decoded back to its four
    // bytes here.
    Bytes key = from_hex(c.key_hex);
    EXPECT_EQ(to_hex(hmac_sha512(key, as_bytes(c.data))), c.mac_hex) << c.data;
  }
}

TEST(Hash, HmacSha512EmptyKeyDiffersFromOtherKeys) {
  auto empty = hmac_sha512({}, as_bytes("data"));
  auto zero = hmac_sha512(from_hex("00"), as_bytes("data"));
  // HMAC pads keys with zeros, so a one-zero-byte key equals the empty key.
  EXPECT_EQ(empty, zero);
  // A key with a nonzero byte changes the padded block, so the result must differ.
  EXPECT_NE(empty, hmac_sha512(as_bytes("k"), as_bytes("data")));
}

TEST(Hash, Pbkdf2HmacSha512KnownAnswers) {
  EXPECT_EQ(to_hex(pbkdf2_hmac_sha512(as_bytes("password"), as_bytes("salt"), 1, 64)),
            "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d6"
            "8b1da55e63f73b60a57fce");
  // Two iterations XOR the second HMAC into the first; a loop that ran once too few would repeat
  // the answer above.
  EXPECT_EQ(to_hex(pbkdf2_hmac_sha512(as_bytes("password"), as_bytes("salt"), 2, 64)),
            "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77"
            "a6068e04112754f27ccf4e");
  // The output length is the caller's choice and may be shorter than one 64-byte HMAC block.
  EXPECT_EQ(pbkdf2_hmac_sha512(as_bytes("password"), as_bytes("salt"), 1, 16).size(), 16u);
  // At least one iteration is required, as zero would leave no HMAC output to return.
  EXPECT_THROW(pbkdf2_hmac_sha512(as_bytes("password"), as_bytes("salt"), 0, 64), std::invalid_argument);
}

TEST(Hash, RandomBytesFillTheBufferAndDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  // Two honest 32-byte draws coincide with probability 2^-256, so equality means the buffers were
  // not filled with random data.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
  random_bytes(std::span<std::uint8_t>());  // nothing to fill is fine
}

TEST(Bytes, HexRoundTripAndErrors) {
  // Input may mix cases, but output is lower case.
  EXPECT_EQ(to_hex(from_hex("00FFa5")), "00ffa5");
  EXPECT_TRUE(from_hex("").empty());
  // Three digits leave half a byte over.
  EXPECT_THROW(from_hex("abc"), std::invalid_argument);
  EXPECT_THROW(from_hex("zz"), std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin
