// Seed phrases and the account's keys and addresses (BIP-39, BIP-32, BIP-84).
// Free functions are safe from any thread; an Account is immutable once built
// and may be read from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bitcoin/bip32.h"
#include "wallet_core/keys/network.h"
#include "wallet_core/keys/public_account.h"

namespace wallet {

// A new 12-word phrase from 128 bits of operating-system randomness.
std::string new_mnemonic();

// Trims, lower-cases and joins the words with single spaces. Space and case
// are read in the Unicode sense (U+3000 separates words, "Ñ" becomes "ñ");
// bytes that are not UTF-8 pass through unchanged.
std::string norm(std::string_view phrase);

// True when norm(phrase) is a valid BIP-39 English phrase. Never throws.
bool valid_mnemonic(std::string_view phrase);

// The single BIP-84 account of the wallet. Its private keys (ExtKey) wipe
// themselves when the Account dies.
class Account {
 public:
  // Opens the account of the phrase (normalised here) and passphrase (used as
  // typed) on the named network: "main", "test" or "regtest". Throws
  // std::invalid_argument for an unknown network or an unusable phrase.
  explicit Account(const std::string& mnemonic, const std::string& passphrase = "",
                   const std::string& network = "main");

  // The private key at path/chain/index (ExtKey wipes itself when it dies).
  // Throws std::invalid_argument for a chain other than 0 or 1, or an index of
  // 2^31 or more (these steps are never hardened).
  bitcoin::ExtKey key(int chain, std::uint32_t index) const;

  // The P2WPKH (bech32) address at path/chain/index, with net.hrp as prefix.
  // Throws as key() does.
  std::string address(int chain, std::uint32_t index) const;

  // The account's public side, for work that only derives addresses: it
  // holds no private key, so sharing it never keeps one alive.
  const std::shared_ptr<const PublicAccount>& public_view() const { return pub_; }

  const Network net;
  const std::string path;      // "m/84'/0'/0'" on the main network
  const bitcoin::ExtKey acct;  // extended private key at path
  // The BIP-32 fingerprint of the master key (first four bytes of HASH160
  // of its public key), as key origins name a wallet: "[73c5da0a/84'/0'/0']".
  const std::uint32_t master_fingerprint;

  // The account's key origin as an abbreviated descriptor, as wallets name
  // it in exported labels: "wpkh([73c5da0a/84'/0'/0'])".
  std::string origin() const;

 private:
  Account(const Network& net, const bitcoin::ExtKey& root);
  // Chain-level keys (acct/0 and acct/1), derived and prepared once at
  // construction so that each address costs one derivation step. Results are
  // those of deriving from acct afresh. Never change afterwards.
  bitcoin::ParentKey chains_[2];
  std::shared_ptr<const PublicAccount> pub_;  // of chains_, built with them
};

}  // namespace wallet
