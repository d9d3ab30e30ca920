// BIP-32: the published test vectors 1 to 4 (3 and 4 check that leading zero
// bytes of keys survive), path parsing and the invariants of ExtKey.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

#include "bitcoin/bip32.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {
namespace {

// Tests private derivation from seed to serialised key, with the JSON vectors as reference and
// fixed seeds for the rules the vectors do not reach. The vectors are parsed once and walked
// twice: by full path through derive_path, then one derive call at a time, so a fault in path
// parsing can be told from one in the derivation itself. The remaining tests cover the link
// between secret and public key, the hardened markers, version bytes, and the refusal of bad
// paths, seeds and secrets.
const nlohmann::json& vectors() {
  static const nlohmann::json data = [] {
    std::ifstream in(WALLET_TEST_DATA "/bip32_vectors.json");
    if (!in) throw std::runtime_error("missing bip32_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

TEST(Bip32, PublishedVectorsByPath) {
  // An empty or shortened file would otherwise pass the loops below without checking much.
  ASSERT_EQ(vectors().size(), 4u);
  for (const auto& v : vectors()) {
    const ExtKey master = master_key(from_hex(v["seed"].get<std::string>()));
    for (const auto& c : v["chains"]) {
      const std::string path = c["path"];
      SCOPED_TRACE(v["name"].get<std::string>() + " " + path);
      const ExtKey key = derive_path(master, path);
      EXPECT_EQ(to_base58_private(key, XPRV_VERSION), c["xprv"].get<std::string>());
      EXPECT_EQ(to_base58_public(key, XPUB_VERSION), c["xpub"].get<std::string>());
    }
  }
}

TEST(Bip32, StepByStepDerivationMatchesPaths) {
  // Each chain in a vector extends the previous one by one step.
  for (const auto& v : vectors()) {
    ExtKey key = master_key(from_hex(v["seed"].get<std::string>()));
    const auto& chains = v["chains"];
    for (std::size_t i = 1; i < chains.size(); ++i) {
      const std::string path = chains[i]["path"];
      const std::string last = path.substr(path.rfind('/') + 1);
      // stoul stops at the first non-digit, so "44'" yields 44; the marker is looked at separately
      // on the next line.
      std::uint32_t index = static_cast<std::uint32_t>(std::stoul(last));
      // HARDENED is the top bit of the index, so 0' becomes 2147483648.
      if (last.back() == '\'') index |= HARDENED;
      const ExtKey child = derive(key, index);
      SCOPED_TRACE(path);
      EXPECT_EQ(to_base58_private(child, XPRV_VERSION), chains[i]["xprv"].get<std::string>());
      EXPECT_EQ(child.depth, key.depth + 1);
      EXPECT_EQ(child.child_number, index);
      const Hash160 id = hash160(key.pubkey);
      // The fingerprint is the first four bytes of the parent key's HASH160 read big-endian: bytes
      // 01 02 03 04 give 0x01020304.
      EXPECT_EQ(child.parent_fingerprint,
                std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3]);
      // The child becomes the next parent, so the steps must be taken in file order and none may
      // be skipped.
      key = child;
    }
  }
}

TEST(Bip32, PubkeyStaysInStepWithSecret) {
  const ExtKey master = master_key(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
  for (const char* path : {"m", "m/0'", "m/0'/1", "m/44h/0h/0h/0/7", "m/84'/0'/0'/1/19"}) {
    const ExtKey key = derive_path(master, path);
    EXPECT_EQ(key.pubkey, pubkey_of(key.secret)) << path;
    // The first byte of a compressed key records whether Y is even (0x02) or odd (0x03).
    EXPECT_TRUE(key.pubkey[0] == 0x02 || key.pubkey[0] == 0x03) << path;
  }
}

TEST(Bip32, HardenedMarkersAreEquivalent) {
  const ExtKey master = master_key(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
  const std::string expected = to_base58_private(derive_path(master, "m/84'/0'/0'"), XPRV_VERSION);
  EXPECT_EQ(to_base58_private(derive_path(master, "m/84h/0h/0h"), XPRV_VERSION), expected);
  // HARDENED by itself is index 0 with the top bit set, which is 0'.
  EXPECT_EQ(to_base58_private(derive(derive(derive(master, 84 | HARDENED), HARDENED), HARDENED), XPRV_VERSION),
            expected);
}

TEST(Bip32, VersionOnlyAffectsSerialisation) {
  const Bytes seed = from_hex("009e604a6e419cd6a010ed980eea3d8a");
  // Same seed and path under two versions: the version must never enter the HMAC, or the secrets
  // would differ.
  const ExtKey a = derive_path(master_key(seed, XPRV_VERSION), "m/84'/0'/0'");
  const ExtKey b = derive_path(master_key(seed, ZPRV_VERSION), "m/84'/0'/0'");
  EXPECT_EQ(b.version, ZPRV_VERSION);
  EXPECT_EQ(a.secret, b.secret);
  EXPECT_EQ(a.chain_code, b.chain_code);
  EXPECT_EQ(to_base58_private(b, ZPRV_VERSION).substr(0, 4), "zprv");
  EXPECT_EQ(to_base58_public(b, ZPUB_VERSION).substr(0, 4), "zpub");
}

TEST(Bip32, MalformedPathsAreRefused) {
  const ExtKey master = master_key(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
  // Both numbers sit on a limit: 2147483648 is 2^31 and would collide with the hardened bit, while
  // 4294967296 is 2^32 and would wrap to index 0 in 32 bits.
  for (const char* path : {"", "0/1", "M/0", "m/", "m//1", "m/1x", "m/x", "m/-1", "m/+1", "m/1'/", "m/1''",
                           "m/2147483648", "m/4294967296", "m 0", "m/0/"}) {
    EXPECT_THROW(derive_path(master, path), std::invalid_argument) << '"' << path << '"';
  }
}

TEST(Bip32, SeedLengthIsChecked) {
  // Seeds of 16 to 64 bytes are accepted; each limit is tried from both sides.
  EXPECT_THROW(master_key(Bytes(15, 1)), std::invalid_argument);
  EXPECT_THROW(master_key(Bytes(65, 1)), std::invalid_argument);
  EXPECT_NO_THROW(master_key(Bytes(16, 1)));
  EXPECT_NO_THROW(master_key(Bytes(64, 1)));
}

TEST(Bip32, PubkeyOfRefusesInvalidSecrets) {
  EXPECT_THROW(pubkey_of(Bytes(32, 0)), std::invalid_argument);
  EXPECT_THROW(pubkey_of(Bytes(31, 1)), std::invalid_argument);
  // The curve order itself is not a valid secret.
  EXPECT_THROW(pubkey_of(from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")),
               std::invalid_argument);
  // Secret 1 gives the generator point itself, whose Y is even, hence the leading 02.
  EXPECT_EQ(to_hex(pubkey_of(from_hex("0000000000000000000000000000000000000000000000000000000000000001"))),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

}  // namespace
}  // namespace bitcoin
