// Seed phrases and the BIP-84 account: published vectors (also from the
// account's public side), normalisation, validity, networks, derivation from
// one Account on many threads, and its private keys wiped when it dies.
#include "wallet_core/keys/keys.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bitcoin/bech32.h"
#include "bitcoin/bip32.h"
#include "bitcoin/bip39.h"
#include "bitcoin/bytes.h"
#include "wallet_core/json_text.h"

namespace {

using wallet::Account;
using wallet::norm;
using wallet::valid_mnemonic;

wallet::Json bip84() {
  std::ifstream in(std::string(WALLET_TEST_DATA) + "/bip84_vectors.json");
  if (!in) throw std::runtime_error("missing bip84_vectors.json");
  return wallet::Json::parse(in);
}

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(Account, MatchesBip84Vectors) {
  const auto v = bip84();
  const Account acc(v["mnemonic"].get<std::string>(), v["passphrase"].get<std::string>());
  EXPECT_EQ(acc.path, v["account"]["path"]);
  EXPECT_EQ(acc.net.hrp, "bc");
  EXPECT_EQ(acc.acct.version, bitcoin::ZPRV_VERSION);
  EXPECT_EQ(bitcoin::to_base58_private(acc.acct, bitcoin::ZPRV_VERSION), v["account"]["zprv"]);
  EXPECT_EQ(bitcoin::to_base58_public(acc.acct, bitcoin::ZPUB_VERSION), v["account"]["zpub"]);
  for (const auto& a : v["addresses"]) {
    const int chain = a["chain"];
    const std::uint32_t index = a["index"];
    SCOPED_TRACE(std::to_string(chain) + "/" + std::to_string(index));
    EXPECT_EQ(acc.address(chain, index), a["address"]);
    EXPECT_EQ(bitcoin::to_hex(acc.key(chain, index).pubkey), a["pubkey"]);
    // The public side alone, as a refresh derives them.
    EXPECT_EQ(acc.public_view()->address(chain, index), a["address"]);
    EXPECT_EQ(bitcoin::to_hex(acc.public_view()->pubkey(chain, index)), a["pubkey"]);
  }
  EXPECT_EQ(acc.public_view()->net.hrp, "bc");
}

TEST(Account, PrivateKeysAreWipedWhenItDies) {
  // The Account in storage of our own, so its bytes can be read after it is
  // gone: the account key and both chain keys are there while it lives, and
  // nowhere once it has died.
  alignas(Account) unsigned char storage[sizeof(Account)];
  auto* acc = new (storage) Account(kPhrase);
  const std::array<std::array<std::uint8_t, 32>, 3> secrets = {acc->acct.secret, bitcoin::derive(acc->acct, 0).secret,
                                                               bitcoin::derive(acc->acct, 1).secret};
  auto held = [&](const std::array<std::uint8_t, 32>& s) {
    return std::search(storage, storage + sizeof storage, s.begin(), s.end()) != storage + sizeof storage;
  };
  for (const auto& s : secrets) ASSERT_TRUE(held(s));
  std::shared_ptr<const wallet::PublicAccount> pub = acc->public_view();
  acc->~Account();
  for (const auto& s : secrets) EXPECT_FALSE(held(s));
  // What outlives it derives addresses all the same.
  EXPECT_EQ(pub->address(0, 0), "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu");
}

TEST(Account, KeyEqualsFullPathDerivation) {
  // The cached chain keys must give exactly what a walk from the root gives.
  const Account acc(kPhrase);
  const auto seed = bitcoin::bip39::mnemonic_to_seed(kPhrase, "");
  const auto root = bitcoin::master_key(seed);
  for (int chain : {0, 1}) {
    for (std::uint32_t index : {0u, 7u, 1000u, bitcoin::HARDENED - 1}) {
      const auto full =
          bitcoin::derive_path(root, "m/84'/0'/0'/" + std::to_string(chain) + "/" + std::to_string(index));
      const auto k = acc.key(chain, index);
      EXPECT_EQ(k.secret, full.secret);
      EXPECT_EQ(k.pubkey, full.pubkey);
      EXPECT_EQ(k.chain_code, full.chain_code);
      EXPECT_EQ(k.depth, 5);
    }
  }
}

TEST(Account, RefusesOtherChainsAndHardenedIndexes) {
  const Account acc(kPhrase);
  EXPECT_THROW(acc.key(2, 0), std::invalid_argument);
  EXPECT_THROW(acc.key(-1, 0), std::invalid_argument);
  EXPECT_THROW(acc.address(2, 0), std::invalid_argument);
  EXPECT_THROW(acc.key(0, bitcoin::HARDENED), std::invalid_argument);
  EXPECT_THROW(acc.address(1, 0xFFFFFFFFu), std::invalid_argument);
}

TEST(Account, PassphraseIsUsedExactlyAsTyped) {
  const std::string passphrases[] = {"", "TREZOR", "trezor", "TREZOR ", " TREZOR", "contraseña"};
  std::set<std::string> addresses;
  std::set<std::string> accounts;
  for (const auto& p : passphrases) {
    const Account acc(kPhrase, p);
    addresses.insert(acc.address(0, 0));
    accounts.insert(bitcoin::to_base58_private(acc.acct, bitcoin::ZPRV_VERSION));
  }
  EXPECT_EQ(addresses.size(), std::size(passphrases));
  EXPECT_EQ(accounts.size(), std::size(passphrases));
}

TEST(Account, TypedPhraseWithOtherSpacingOrCaseOpensTheSameAccount) {
  const Account reference(kPhrase);
  const std::string typed[] = {
      "  ABANDON abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon About \n",
      "abandon\tabandon\r\nabandon  abandon abandon abandon abandon abandon abandon abandon abandon about",
      "Abandon Abandon Abandon Abandon Abandon Abandon Abandon Abandon Abandon Abandon Abandon About",
  };
  for (const auto& t : typed) {
    const Account acc(t);
    EXPECT_EQ(acc.address(0, 0), reference.address(0, 0)) << t;
    EXPECT_EQ(acc.address(1, 3), reference.address(1, 3)) << t;
  }
}

TEST(Account, OtherNetworksUseCoinTypeOneAndTheirPrefix) {
  const Account test(kPhrase, "", "test");
  EXPECT_EQ(test.path, "m/84'/1'/0'");
  EXPECT_EQ(test.net.hrp, "tb");
  EXPECT_EQ(test.acct.version, bitcoin::VPRV_VERSION);
  // m/84'/1'/0'/0/0 of the reference phrase, as other BIP-84 wallets derive it.
  EXPECT_EQ(test.address(0, 0), "tb1q6rz28mcfaxtmd6v789l9rrlrusdprr9pqcpvkl");

  const Account regtest(kPhrase, "", "regtest");
  EXPECT_EQ(regtest.path, "m/84'/1'/0'");
  const auto a = bitcoin::bech32::decode(regtest.address(1, 2));
  const auto b = bitcoin::bech32::decode(test.address(1, 2));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hrp, "bcrt");
  EXPECT_EQ(a->data, b->data);  // same key, other prefix

  EXPECT_THROW(Account(kPhrase, "", "mainnet"), std::invalid_argument);
  EXPECT_THROW(Account(kPhrase, "", ""), std::invalid_argument);
}

TEST(Account, ConcurrentDerivationMatchesSingleThreaded) {
  const Account acc(kPhrase);
  constexpr std::uint32_t kCount = 200;
  std::vector<std::string> expected;
  for (int chain : {0, 1})
    for (std::uint32_t i = 0; i < kCount; ++i) expected.push_back(acc.address(chain, i));

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&acc, &out = got[t], t] {
      // Each thread walks in its own order so that calls interleave.
      for (int chain : {(t % 2), 1 - (t % 2)})
        for (std::uint32_t i = 0; i < kCount; ++i) {
          (void)acc.key(chain, (i * 7 + t) % kCount);
          out.push_back(acc.address(chain, i));
        }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> ordered(got[t]);
    if (t % 2 == 1) {  // started on the change chain
      std::rotate(ordered.begin(), ordered.begin() + kCount, ordered.end());
    }
    EXPECT_EQ(ordered, expected) << "thread " << t;
  }
}

TEST(Norm, CanonicalSingleSpacedLowerCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abandon about", "abandon about"},
      {"  abandon about  ", "abandon about"},
      {"abandon    about", "abandon about"},
      {"\tabandon\tabout\t", "abandon about"},
      {"abandon\nabout\r\n", "abandon about"},
      {"\v\fabandon\r\fabout", "abandon about"},
      {"ABANDON About", "abandon about"},
      {" Zoo \n\n ZOO ", "zoo zoo"},
      {"", ""},
      {"   ", ""},
      {"\n\t \r", ""},
      {"ñandú", "ñandú"},  // non-ASCII passes through untouched
  };
  for (const Case& c : cases) EXPECT_EQ(norm(c.in), c.out) << '"' << c.in << '"';
}

// Phrases pasted from documents and chat programs carry Unicode spaces: each
// separates words exactly as an ASCII space does, and case folds beyond ASCII.
TEST(Norm, UnicodeSpacesAndCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"abandon\u3000about", "abandon about"},  // ideographic space
      {"\u3000\u3000abandon\u3000\u3000about\u3000", "abandon about"},
      {"abandon\u00a0about", "abandon about"},  // no-break space
      {"abandon\u2003about", "abandon about"},  // em space
      {"abandon\u2009\u202f\u205f\u1680about", "abandon about"},
      {"abandon\u2028about\u2029", "abandon about"},     // line / paragraph separators
      {"abandon\u0085about", "abandon about"},           // next line
      {"abandon \u3000\t\u00a0about", "abandon about"},  // a mixed run counts once
      {"\u00d1AND\u00da", "\u00f1and\u00fa"},            // Ñ, Ú
      {"\u0391\u0392\u0393", "\u03b1\u03b2\u03b3"},      // Greek capitals
      {"abandon\u200babout", "abandon\u200babout"},      // zero width space is no space
      {"\u3000", ""},
      {"about\xff ABOUT", "about\xff about"},  // not UTF-8: byte kept
  };
  for (const Case& c : cases) EXPECT_EQ(norm(c.in), c.out) << '"' << c.in << '"';

  std::string ideographic = kPhrase;
  for (std::size_t p = ideographic.find(' '); p != std::string::npos; p = ideographic.find(' ', p))
    ideographic.replace(p, 1, "\u3000");
  EXPECT_EQ(norm(ideographic), kPhrase);
  EXPECT_TRUE(valid_mnemonic(ideographic));
  EXPECT_EQ(wallet::Account(ideographic).address(0, 0), wallet::Account(kPhrase).address(0, 0));
}

TEST(ValidMnemonic, Table) {
  const std::string abandon11 = [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += "abandon ";
    return s;
  }();
  std::string abandon23;
  for (int i = 0; i < 23; ++i) abandon23 += "abandon ";
  struct Case {
    std::string phrase;
    bool valid;
  };
  const Case cases[] = {
      {kPhrase, true},
      {"  " + abandon11 + "ABOUT\n", true},  // norm applies first
      {abandon23 + "art", true},             // 24 words
      {"legal winner thank year wave sausage worth useful legal winner thank yellow", true},
      {abandon11 + "abandon", false},      // checksum mismatch
      {abandon11 + "zoo", false},          // one word changed
      {abandon11 + "abotu", false},        // not in the list
      {abandon11, false},                  // 11 words
      {abandon11 + "about about", false},  // 13 words
      {abandon23 + "abandon art", false},  // 25 words
      {"", false},
      {"   \n\t", false},
      {abandon11 + "abóut", false},
      {abandon11 + "about\xff", false},  // invalid UTF-8
      {std::string(abandon11 + "about").append(1, '\0'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_mnemonic(c.phrase), c.valid) << '"' << c.phrase << '"';
}

TEST(NewMnemonic, TwelveValidWordsEachTimeDifferent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string m = wallet::new_mnemonic();
    EXPECT_EQ(std::count(m.begin(), m.end(), ' '), 11) << "phrase #" << i;
    EXPECT_TRUE(norm(m) == m);  // no phrase in the output
    EXPECT_TRUE(valid_mnemonic(m));
    seen.insert(m);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
