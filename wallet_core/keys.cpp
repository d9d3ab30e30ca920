// Seed phrases and the BIP-84 account. Everything here is computed from
// const inputs into fresh locals, so an Account can serve many threads.
#include "wallet_core/keys.h"

#include <array>
#include <stdexcept>

#include "bitcoin/bech32.h"
#include "bitcoin/bip39.h"
#include "bitcoin/hash.h"
#include "bitcoin/secure.h"

namespace wallet {
namespace {

const std::array<Network, 3>& networks() {
  static const std::array<Network, 3> table = {{
      {"main", "bc", bitcoin::ZPRV_VERSION, bitcoin::ZPUB_VERSION},
      {"test", "tb", bitcoin::VPRV_VERSION, bitcoin::VPUB_VERSION},
      {"regtest", "bcrt", bitcoin::VPRV_VERSION, bitcoin::VPUB_VERSION},
  }};
  return table;
}

Network network_named(const std::string& name) {
  for (const Network& n : networks())
    if (n.name == name) return n;
  throw std::invalid_argument("unknown network: " + name);
}

// Coin type 0 for main, 1 for the other two: "main" gives m/84'/0'/0' and "regtest" gives
// m/84'/1'/0'.
std::string account_path(const Network& net) {
  return std::string("m/84'/") + (net.name == "main" ? "0" : "1") + "'/0'";
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The account key: BIP-39 seed of the normalised phrase, BIP-32 master key
// tagged with the network's version, then the three hardened steps.
bitcoin::ExtKey account_key(const std::string& mnemonic, const std::string& passphrase,
                            const Network& net, const std::string& path) {
  bitcoin::SecureString phrase;
  {
    // Phrases differing only in ASCII case or spacing give the same seed, while the passphrase is
    // passed on untouched. This plain copy is wiped once phrase holds the words.
    std::string normalised = norm(mnemonic);
    phrase.assign(normalised.data(), normalised.size());
    bitcoin::wipe(normalised);
  }
  const bitcoin::SecureBytes seed = bitcoin::bip39::mnemonic_to_seed(phrase, passphrase);
  const bitcoin::ExtKey root = bitcoin::master_key(seed, net.xprv_version);
  return bitcoin::derive_path(root, path);
}

// Keeps chains_[chain] within its two entries and the index in BIP-32's unhardened half.
void check_chain(int chain, std::uint32_t index) {
  if (chain != 0 && chain != 1) throw std::invalid_argument("chain must be 0 or 1");
  if (index >= bitcoin::HARDENED) throw std::invalid_argument("index must be below 2^31");
}

}  // namespace

std::string new_mnemonic() {
  // BIP-39 makes 12 words of these 128 bits: with 4 bits of checksum they are 132, at 11 per word.
  std::array<std::uint8_t, 16> entropy;
  bitcoin::random_bytes(entropy);
  bitcoin::SecureString phrase;
  try {
    phrase = bitcoin::bip39::entropy_to_mnemonic(entropy);
  } catch (...) {
    bitcoin::wipe(entropy.data(), entropy.size());
    throw;
  }
  bitcoin::wipe(entropy.data(), entropy.size());
  return std::string(phrase.data(), phrase.size());
}

// Lowercases ASCII letters only and leaves other bytes alone: "  Abandon   ABOUT " becomes
// "abandon about", and blank text gives an empty string.
std::string norm(std::string_view phrase) {
  std::string out;
  // The result is never longer than the input, so the buffer does not regrow and leave pieces of
  // the phrase in freed memory, beyond the callers' wipe.
  out.reserve(phrase.size());
  std::size_t i = 0;
  while (i < phrase.size()) {
    while (i < phrase.size() && is_space(phrase[i])) ++i;
    if (i == phrase.size()) break;
    if (!out.empty()) out += ' ';
    for (; i < phrase.size() && !is_space(phrase[i]); ++i) {
      const char c = phrase[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

bool valid_mnemonic(std::string_view phrase) {
  try {
    std::string normalised = norm(phrase);
    // A throw from the check leaves this false and still reaches the wipe; the outer catch covers
    // norm itself failing.
    bool ok = false;
    try {
      ok = bitcoin::bip39::check_mnemonic(normalised);
    } catch (...) {
    }
    bitcoin::wipe(normalised);
    return ok;
  } catch (...) {
    return false;
  }
}

// Each member is built from earlier ones, and C++ initialises in declaration order, so the class
// must declare net, path, acct and chains_ in that order. Both chain parents are derived once
// here, leaving key() a single step.
Account::Account(const std::string& mnemonic, const std::string& passphrase,
                 const std::string& network)
    : net(network_named(network)),
      path(account_path(net)),
      acct(account_key(mnemonic, passphrase, net, path)),
      chains_{bitcoin::ParentKey(bitcoin::derive(acct, 0)), bitcoin::ParentKey(bitcoin::derive(acct, 1))} {}

bitcoin::ExtKey Account::key(int chain, std::uint32_t index) const {
  check_chain(chain, index);
  return chains_[chain].derive(index);
}

std::string Account::address(int chain, std::uint32_t index) const {
  const bitcoin::ExtKey k = key(chain, index);
  const bitcoin::Hash160 h = bitcoin::hash160(k.pubkey);
  // Witness version 0 over the public key's HASH160 is a P2WPKH address, beginning "bc1q" on main.
  return bitcoin::bech32::segwit_address(net.hrp, 0, h);
}

}  // namespace wallet
