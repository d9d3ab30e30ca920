// BIP-32 public derivation: extended public keys and their non-hardened
// children, computed without any private key. What a watcher needs to derive
// addresses. Values are plain data; a prepared parent is immutable once
// built, so both may be shared read-only between threads.
#pragma once

#include <cstdint>
#include <string>

#include <secp256k1.h>

#include "bitcoin/bip32.h"
#include "bitcoin/hash.h"

namespace bitcoin {

// An extended public key: the public half of an ExtKey, with no secret.
struct ExtPubKey {
  PubKey pubkey{};  // compressed SEC form
  std::array<std::uint8_t, 32> chain_code{};
  std::uint8_t depth = 0;
  std::uint32_t parent_fingerprint = 0;
  std::uint32_t child_number = 0;
};

// The public half of key (BIP-32 "N()"); the secret is not copied.
ExtPubKey neuter(const ExtKey& key);

// Non-hardened child index of parent (BIP-32 CKDpub). Its pubkey equals the
// one derive(private parent, index) gives. Throws std::invalid_argument for a
// hardened index (impossible without the secret), at the depth limit, and in
// the (astronomically rare) invalid-child case.
ExtPubKey derive_public(const ExtPubKey& parent, std::uint32_t index);

// A parent prepared for deriving many children (an account's receive and
// change chains): its point, fingerprint and the HMAC state of its chain code
// are computed once. derive(index) returns exactly derive_public(key(), index).
class ParentPubKey {
 public:
  // Throws std::invalid_argument when key.pubkey is not a valid point.
  explicit ParentPubKey(const ExtPubKey& key);
  const ExtPubKey& key() const { return key_; }
  // Throws as derive_public does.
  ExtPubKey derive(std::uint32_t index) const;

 private:
  ExtPubKey key_;
  secp256k1_pubkey point_;
  std::uint32_t fingerprint_;
  HmacSha512 chain_code_mac_;
};

// Base58check serialisation with the given public version bytes.
std::string to_base58_public(const ExtPubKey& key, std::uint32_t version);

}  // namespace bitcoin
