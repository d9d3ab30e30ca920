// Hash functions and key stretching (OpenSSL libcrypto), and secure random
// bytes from the operating system. Safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "bitcoin/bytes.h"
#include "bitcoin/secure.h"

namespace bitcoin {

using Hash256 = std::array<std::uint8_t, 32>;
using Hash160 = std::array<std::uint8_t, 20>;

Hash256 sha256(ByteView data);
// SHA-256 applied twice, as Bitcoin uses it for txids and checksums.
Hash256 sha256d(ByteView data);
Hash160 ripemd160(ByteView data);
// RIPEMD-160 of SHA-256: the hash inside P2PKH and P2WPKH scripts.
Hash160 hash160(ByteView data);

// HMAC-SHA512 of data under key. The result may be secret: the caller wipes it.
std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView data);

// HMAC-SHA512 under a key fixed at construction. The key's padded blocks are
// hashed once, so each mac() costs only the message's own compression rounds:
// for BIP-32 derivation from one parent, half of what hmac_sha512 costs.
// Immutable once built (copies share the state); safe to use from several
// threads at once. The key-derived state is wiped when the last copy dies.
class HmacSha512 {
 public:
  explicit HmacSha512(ByteView key);
  std::array<std::uint8_t, 64> mac(ByteView data) const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

// PBKDF2-HMAC-SHA512 with the given iteration count and output length.
SecureBytes pbkdf2_hmac_sha512(ByteView password, ByteView salt, int iterations, std::size_t length);

// Fills out with bytes from the operating system's cryptographically secure
// source. Throws std::runtime_error if the source fails.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace bitcoin
