// BIP-39: the embedded English list, the published vectors (passphrase
// "TREZOR"), phrase validity and Unicode normalisation of the passphrase.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "bitcoin/bip32.h"
#include "bitcoin/bip39.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin::bip39 {
namespace {

// Checks the path from entropy to phrase to seed to root key, and the word list it rests on. The
// list is hashed twice against this one digest, as a file on disk and as the embedded array, so
// neither copy can drift from the other. The published vectors are loaded once for their fixture
// and run the whole chain. The other tests use fixed phrases to pin down what counts as a valid
// phrase and how the passphrase is treated before it reaches the seed.
constexpr const char* kListDigest = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

// Secret strings use their own allocator; tests compare them as plain text.
std::string plain(const SecureString& s) { return std::string(std::string_view(s)); }

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as stored, since a translated newline would change the digest.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Bip39WordList, FileAndEmbeddedListMatchThePublishedDigest) {
  const std::string file = read_file(WALLET_TEST_DATA "/../../bitcoin/data/bip39_english.txt");
  EXPECT_EQ(to_hex(sha256(as_bytes(file))), kListDigest);

  std::string joined;
  for (std::string_view w : english()) {
    joined.append(w);
    // Every word, the last one too, is followed by a newline, so the digest matches only a file
    // that ends in one.
    joined.push_back('\n');
  }
  EXPECT_EQ(to_hex(sha256(as_bytes(joined))), kListDigest);
}

TEST(Bip39WordList, IsSortedWithoutDuplicates) {
  // Word lookup relies on binary search.
  const auto& words = english();
  // With greater_equal the search stops at the first neighbour pair that is out of order or equal,
  // so reaching the end proves strictly ascending order.
  EXPECT_TRUE(std::adjacent_find(words.begin(), words.end(), std::greater_equal<>()) == words.end());
}

class Bip39Vectors : public ::testing::Test {
 protected:
  // Runs once before the tests of this fixture. data_ stays null if the file is missing, and the
  // delete in TearDownTestSuite accepts null.
  static void SetUpTestSuite() {
    std::ifstream in(WALLET_TEST_DATA "/bip39_vectors.json");
    ASSERT_TRUE(in) << "missing bip39_vectors.json";
    data_ = new nlohmann::json(nlohmann::json::parse(in));
  }
  static void TearDownTestSuite() { delete data_; }
  static nlohmann::json* data_;
};
nlohmann::json* Bip39Vectors::data_ = nullptr;

TEST_F(Bip39Vectors, EntropyPhraseSeedAndRootKey) {
  const std::string passphrase = (*data_)["passphrase"];
  const auto& vectors = (*data_)["english"];
  ASSERT_EQ(vectors.size(), 24u);
  for (const auto& v : vectors) {
    // Each vector is an array read by position: entropy, phrase, seed, root xprv.
    const std::string entropy = v[0], phrase = v[1], seed = v[2], xprv = v[3];
    SCOPED_TRACE(phrase);
    EXPECT_EQ(plain(entropy_to_mnemonic(from_hex(entropy))), phrase);
    EXPECT_TRUE(check_mnemonic(phrase));
    // The computed seed, not the published one, goes on to master_key, so the xprv check covers
    // the whole chain.
    SecureBytes s = mnemonic_to_seed(phrase, passphrase);
    EXPECT_EQ(to_hex(s), seed);
    EXPECT_EQ(to_base58_private(master_key(s), XPRV_VERSION), xprv);
  }
}

TEST(Bip39, EntropyOfWrongLengthIsRefused) {
  // BIP-39 allows 16, 20, 24, 28 and 32 bytes. 12 and 36 are multiples of four just outside that
  // range; 15, 17 and 33 miss a limit by one.
  for (std::size_t n : {0u, 4u, 12u, 15u, 17u, 18u, 33u, 36u}) {
    Bytes entropy(n, 0x11);
    EXPECT_THROW(entropy_to_mnemonic(entropy), std::invalid_argument) << n << " bytes";
  }
}

TEST(Bip39, InvalidPhrases) {
  const std::string valid = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  ASSERT_TRUE(check_mnemonic(valid));
  // Twelve words carry 132 bits, 128 of entropy and 4 of checksum, so about one in sixteen random
  // word changes would still pass. The changed words here are ones that do fail, and replacements
  // must be checked for that.
  const char* invalid[] = {
      // last word changed: checksum mismatch
      "legal winner thank year wave sausage worth useful legal winner thank year",
      // first word changed: checksum mismatch
      "abandon winner thank year wave sausage worth useful legal winner thank yellow",
      // a word outside the list
      "legal winner thank year wave sausage worth useful legal winner thank yellowx",
      "legal winner thank year wave sausage worth useful legal winner thank bitcoin",
      // word counts BIP-39 does not allow
      "legal winner thank year wave sausage worth useful legal winner thank",
      "legal winner thank year wave sausage worth useful legal winner thank yellow yellow",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon",
      // not in canonical form (normalising is the caller's job)
      "Legal winner thank year wave sausage worth useful legal winner thank yellow",
      "legal winner thank year wave sausage worth useful legal winner thank yellow ",
      " legal winner thank year wave sausage worth useful legal winner thank yellow",
      "legal  winner thank year wave sausage worth useful legal winner thank yellow",
      "",
      " ",
  };
  for (const char* phrase : invalid) EXPECT_FALSE(check_mnemonic(phrase)) << '"' << phrase << '"';
}

TEST(Bip39, PassphraseIsNormalisedToNfkd) {
  const std::string phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  const std::string composed = "se\xc3\xb1or";     // "ñ" as U+00F1
  const std::string decomposed = "sen\xcc\x83or";  // "n" + U+0303 combining tilde
  EXPECT_EQ(plain(nfkd(composed)), decomposed);
  // Both spellings look the same when typed, but keyboards and systems differ in which one they
  // send; without normalisation they would open different wallets.
  EXPECT_EQ(mnemonic_to_seed(phrase, composed), mnemonic_to_seed(phrase, decomposed));
  // Compatibility decomposition too: the "fi" ligature U+FB01 becomes "fi".
  EXPECT_EQ(plain(nfkd("\xef\xac\x81")), "fi");
}

TEST(Bip39, PassphraseIsOtherwiseUsedAsTyped) {
  const std::string phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  // Case and surrounding spaces count, and an empty passphrase is a valid choice with a seed of
  // its own.
  const SecureBytes base = mnemonic_to_seed(phrase, "Secret");
  EXPECT_NE(base, mnemonic_to_seed(phrase, "secret"));
  EXPECT_NE(base, mnemonic_to_seed(phrase, "Secret "));
  EXPECT_NE(base, mnemonic_to_seed(phrase, " Secret"));
  EXPECT_NE(base, mnemonic_to_seed(phrase, ""));
}

TEST(Bip39, InvalidUtf8IsRefused) {
  // 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that here ends too early.
  EXPECT_THROW(nfkd("abc\xff"), std::invalid_argument);
  EXPECT_THROW(mnemonic_to_seed("abandon", "\xc3"), std::invalid_argument);
  EXPECT_EQ(plain(nfkd("")), "");
}

}  // namespace
}  // namespace bitcoin::bip39
