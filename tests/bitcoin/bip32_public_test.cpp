// BIP-32 public derivation: the published vectors' non-hardened steps from
// the parent's public half alone, agreement with private derivation over a
// run of indexes, and the refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

#include "bitcoin/bip32.h"
#include "bitcoin/bip32_public.h"
#include "bitcoin/bytes.h"

namespace bitcoin {
namespace {

// Checks that children derived from a parent's public half alone match two references: the xpub
// strings in bip32_vectors.json and the private derivation of the same child. The JSON is parsed
// once, on first use, and a file that cannot be opened throws instead of leaving a loop with
// nothing to compare. Parents are derived privately, reduced with neuter and then fed to
// derive_public and to ParentPubKey, so the one-shot and the prepared form are held to the same
// answers.
const nlohmann::json& vectors() {
  static const nlohmann::json data = [] {
    std::ifstream in(WALLET_TEST_DATA "/bip32_vectors.json");
    if (!in) throw std::runtime_error("missing bip32_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

// Compares the fields both types carry; the secret and the version exist on the private side only,
// so they are left out.
void expect_same(const ExtPubKey& pub, const ExtKey& priv) {
  EXPECT_EQ(pub.pubkey, priv.pubkey);
  EXPECT_EQ(pub.chain_code, priv.chain_code);
  EXPECT_EQ(pub.depth, priv.depth);
  EXPECT_EQ(pub.parent_fingerprint, priv.parent_fingerprint);
  EXPECT_EQ(pub.child_number, priv.child_number);
}

TEST(Bip32Public, PublishedNonHardenedStepsFromThePublicParent) {
  int checked = 0;
  for (const auto& v : vectors()) {
    const ExtKey master = master_key(from_hex(v["seed"].get<std::string>()));
    const auto& chains = v["chains"];
    for (std::size_t i = 1; i < chains.size(); ++i) {
      const std::string path = chains[i]["path"];
      const std::string last = path.substr(path.rfind('/') + 1);
      // A hardened step such as 0' feeds the parent's secret into the HMAC, so it cannot be
      // reproduced from the public half.
      if (last.back() == '\'') continue;
      SCOPED_TRACE(v["name"].get<std::string>() + " " + path);
      const ExtPubKey parent = neuter(derive_path(master, chains[i - 1]["path"].get<std::string>()));
      const auto index = static_cast<std::uint32_t>(std::stoul(last));
      EXPECT_EQ(to_base58_public(derive_public(parent, index), XPUB_VERSION), chains[i]["xpub"].get<std::string>());
      EXPECT_EQ(to_base58_public(ParentPubKey(parent).derive(index), XPUB_VERSION),
                chains[i]["xpub"].get<std::string>());
      ++checked;
    }
  }
  // Without this count, vectors holding nothing but hardened steps would pass with no comparison
  // made.
  EXPECT_GE(checked, 4);
}

TEST(Bip32Public, AgreesWithPrivateDerivationOnAnAccountsChains) {
  const ExtKey account = derive_path(master_key(from_hex("009e604a6e419cd6a010ed980eea3d8a")), "m/84'/0'/0'");
  for (std::uint32_t chain : {0u, 1u}) {
    const ExtKey chain_key = derive(account, chain);
    expect_same(derive_public(neuter(account), chain), chain_key);
    const ParentPubKey prepared(neuter(chain_key));
    // HARDENED - 1 is 2147483647, the highest index a public parent can derive.
    for (std::uint32_t i : {0u, 1u, 2u, 19u, 20u, 1000u, HARDENED - 1}) {
      SCOPED_TRACE(std::to_string(chain) + "/" + std::to_string(i));
      expect_same(prepared.derive(i), derive(chain_key, i));
    }
  }
}

TEST(Bip32Public, Refusals) {
  const ExtKey master = master_key(from_hex("009e604a6e419cd6a010ed980eea3d8a"));
  const ExtPubKey pub = neuter(master);
  EXPECT_THROW(derive_public(pub, HARDENED), std::invalid_argument) << "hardened needs the secret";
  EXPECT_THROW(ParentPubKey(pub).derive(HARDENED | 5), std::invalid_argument);
  ExtPubKey deepest = pub;
  // Depth takes one byte when serialised, so a child at 256 could not be represented.
  deepest.depth = 255;
  EXPECT_THROW(derive_public(deepest, 0), std::invalid_argument);
  ExtPubKey not_a_point = pub;
  // A compressed point starts with 0x02 or 0x03. ParentPubKey must refuse this in its constructor,
  // before any index is given.
  not_a_point.pubkey[0] = 0x05;
  EXPECT_THROW(derive_public(not_a_point, 0), std::invalid_argument);
  EXPECT_THROW(ParentPubKey{not_a_point}, std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin
