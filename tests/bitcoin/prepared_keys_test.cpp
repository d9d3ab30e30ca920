// The prepared forms that key derivation uses for speed (a keyed HMAC, a
// parent key with its fingerprint and HMAC state computed once) must give
// exactly what the plain functions give.
#include <gtest/gtest.h>

#include "bitcoin/bip32.h"
#include "bitcoin/hash.h"

namespace bitcoin {
namespace {

TEST(HmacSha512Keyed, SameAsTheOneShotForEveryKeyLength) {
  // Around the 128-byte block: shorter keys are padded, longer ones hashed.
  for (std::size_t key_len : {0u, 1u, 32u, 127u, 128u, 129u, 200u}) {
    SCOPED_TRACE(key_len);
    Bytes key(key_len);
    for (std::size_t i = 0; i < key_len; ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const HmacSha512 keyed(key);
    for (std::size_t data_len : {0u, 37u, 64u, 300u}) {
      const Bytes data(data_len, static_cast<std::uint8_t>(data_len));
      EXPECT_EQ(keyed.mac(data), hmac_sha512(key, data));
    }
    // A copy shares the prepared state and gives the same answers.
    const HmacSha512 copy = keyed;
    EXPECT_EQ(copy.mac(Bytes{1, 2, 3}), hmac_sha512(key, Bytes{1, 2, 3}));
  }
}

TEST(ParentKey, ChildrenAreThoseOfPlainDerivation) {
  const ExtKey root = master_key(Bytes(64, 0x17), ZPRV_VERSION);
  const ExtKey parent = derive_path(root, "m/84'/0'/0'/0");
  const ParentKey prepared(parent);
  EXPECT_EQ(to_base58_private(prepared.key(), ZPRV_VERSION), to_base58_private(parent, ZPRV_VERSION));
  for (std::uint32_t index : {0u, 1u, 19u, 1000u, HARDENED - 1, HARDENED, HARDENED + 5}) {
    SCOPED_TRACE(index);
    const ExtKey a = prepared.derive(index);
    const ExtKey b = derive(parent, index);
    EXPECT_EQ(a.secret, b.secret);
    EXPECT_EQ(a.chain_code, b.chain_code);
    EXPECT_EQ(a.pubkey, b.pubkey);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.parent_fingerprint, b.parent_fingerprint);
    EXPECT_EQ(a.child_number, b.child_number);
    EXPECT_EQ(a.version, b.version);
  }
}

}  // namespace
}  // namespace bitcoin
