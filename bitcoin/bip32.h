// BIP-32 hierarchical deterministic keys (private derivation) on libsecp256k1.
// ExtKey values are plain data: safe to share read-only between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"

namespace bitcoin {

// Extended-key version bytes.
inline constexpr std::uint32_t XPRV_VERSION = 0x0488ADE4;
inline constexpr std::uint32_t XPUB_VERSION = 0x0488B21E;
inline constexpr std::uint32_t ZPRV_VERSION = 0x04B2430C;  // BIP-84, main network
inline constexpr std::uint32_t ZPUB_VERSION = 0x04B24746;
inline constexpr std::uint32_t VPRV_VERSION = 0x045F18BC;  // BIP-84, test networks
inline constexpr std::uint32_t VPUB_VERSION = 0x045F1CF6;
inline constexpr std::uint32_t HARDENED = 0x80000000;

using PubKey = std::array<std::uint8_t, 33>;  // compressed SEC form

// An extended private key. The secret is wiped when the object dies.
struct ExtKey {
  std::array<std::uint8_t, 32> secret{};
  std::array<std::uint8_t, 32> chain_code{};
  PubKey pubkey{};  // always kept in step with secret
  std::uint8_t depth = 0;
  std::uint32_t parent_fingerprint = 0;
  std::uint32_t child_number = 0;
  std::uint32_t version = XPRV_VERSION;  // only affects serialisation

  ExtKey() = default;
  ExtKey(const ExtKey&) = default;
  ExtKey& operator=(const ExtKey&) = default;
  ~ExtKey();
};

// Master key from a BIP-32 seed (16 to 64 bytes). Throws std::invalid_argument
// for an unusable seed (a derived key outside the curve order).
ExtKey master_key(ByteView seed, std::uint32_t version = XPRV_VERSION);

// Child index of parent; hardened when index >= HARDENED. Throws
// std::invalid_argument in the (astronomically rare) invalid-key case.
ExtKey derive(const ExtKey& parent, std::uint32_t index);

// A parent key prepared for deriving many children, as an account's receive
// and change chain keys are: its fingerprint and the HMAC state of its chain
// code are computed once, so a child costs little more than its public key.
// derive(index) returns exactly what bitcoin::derive(key(), index) returns.
// Immutable once built: safe to share between threads.
class ParentKey {
 public:
  explicit ParentKey(const ExtKey& key);
  const ExtKey& key() const { return key_; }
  // Throws as bitcoin::derive does.
  ExtKey derive(std::uint32_t index) const;

 private:
  ExtKey key_;
  std::uint32_t fingerprint_;
  HmacSha512 chain_code_mac_;
};

// Derives along a path like "m/84'/0'/0'" ("h" also marks hardened steps).
// Throws std::invalid_argument for a malformed path.
ExtKey derive_path(const ExtKey& root, std::string_view path);

// The compressed public key of a 32-byte secret key. Throws
// std::invalid_argument for an invalid secret.
PubKey pubkey_of(ByteView secret);

// Base58check serialisation, private (version given) or public.
std::string to_base58_private(const ExtKey& key, std::uint32_t version);
std::string to_base58_public(const ExtKey& key, std::uint32_t version);

}  // namespace bitcoin
