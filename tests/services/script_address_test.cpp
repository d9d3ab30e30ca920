// Output scripts read back as address text: every main-network address form
// must survive address -> script -> address unchanged (bech32 in lower case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "bitcoin/address.h"
#include "services/chain_sim/script_address.h"

namespace {

// Each address in the table goes through address_to_script, and the script it gives through
// script_address and script_type. Other tests use hand-built scripts that have no address, and try
// is_p2wpkh on three kinds of script. A mistake in address_to_script would fail tests here too,
// since its output is their input.
struct Case {
  const char* address;
  // A witness program without a type name of its own is "unknown", yet its address must still be
  // read back.
  const char* type;
};

// BIP-173 and BIP-350 main-network examples, and the classic base58 ones.
const Case kCases[] = {
    {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", "v0_p2wpkh"},
    {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", "v0_p2wsh"},
    {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", "v1_p2tr"},
    {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", "unknown"},
    {"BC1SW50QGDZ25J", "unknown"},
    {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "unknown"},
    {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "p2pkh"},
    {"3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", "p2sh"},
};

std::string expected_text(std::string a) {
  // Base58 is case-sensitive, and its addresses in the table start with 1 or 3, so they are left
  // as they are.
  if (a[0] == 'b' || a[0] == 'B')
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return a;
}

TEST(ScriptAddress, RoundTripsEveryAddressForm) {
  for (const auto& c : kCases) {
    bitcoin::Bytes script = bitcoin::address_to_script(c.address);
    EXPECT_EQ(services::script_address(script), expected_text(c.address)) << c.address;
    EXPECT_EQ(services::script_type(script), c.type) << c.address;
  }
}

TEST(ScriptAddress, ScriptsWithoutAnAddressGiveNone) {
  // A witness program has 2 to 40 bytes, and under version 0 exactly 20 or 32. In the fifth script
  // 0x14 announces 20 bytes but 3 follow, so a length must be checked against the script before it
  // is used.
  const std::vector<bitcoin::Bytes> scripts = {
      {},
      {0x6a, 0x04, 't', 'e', 's', 't'},                                                 // OP_RETURN
      {0x00, 0x13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},  // v0, 19 bytes
      {0x51, 0x01, 0x00},                                                               // program too short
      {0x00, 0x14, 1, 2, 3},                                                            // push longer than the script
      {0x51},
  };
  for (const auto& s : scripts) EXPECT_EQ(services::script_address(s), std::nullopt) << bitcoin::to_hex(s);
  // Index 1 is the OP_RETURN script above; keep the two in step when adding cases.
  EXPECT_EQ(services::script_type(scripts[1]), "op_return");
}

TEST(ScriptAddress, RecognisesP2wpkhOnly) {
  EXPECT_TRUE(services::is_p2wpkh(bitcoin::address_to_script("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4")));
  // This script also has version 0 but a 32-byte program, so the version alone cannot decide.
  EXPECT_FALSE(services::is_p2wpkh(
      bitcoin::address_to_script("bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3")));
  EXPECT_FALSE(services::is_p2wpkh(bitcoin::address_to_script("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2")));
}

}  // namespace
