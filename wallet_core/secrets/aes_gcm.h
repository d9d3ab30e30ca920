// AES-256-GCM as the wallet's sealed files use it: a 32-byte key, a 12-byte
// nonce, the 16-byte tag after the ciphertext. Shared by the secret box and
// the seed-sealed documents. Functions share no state; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bitcoin/bytes.h"
#include "bitcoin/secure.h"

namespace wallet {

inline constexpr std::size_t AES_GCM_NONCE = 12;
inline constexpr std::size_t AES_GCM_TAG = 16;

using AesKey = std::array<std::uint8_t, 32>;
using AesNonce = std::array<std::uint8_t, AES_GCM_NONCE>;

// Ciphertext of plain (same length) followed by the tag, authenticating aad
// too. Throws std::runtime_error if OpenSSL fails, std::length_error for
// inputs beyond what OpenSSL takes in one call (2 GiB).
std::vector<std::uint8_t> aes_gcm_seal(const AesKey& key, const AesNonce& nonce, bitcoin::ByteView plain,
                                       bitcoin::ByteView aad = {});

// The plaintext of sealed (ciphertext then tag), in a buffer that wipes
// itself; nullopt when anything about it fails: a wrong key, a changed byte,
// a nonce of another length, a text shorter than the tag, another aad.
std::optional<bitcoin::SecureBytes> aes_gcm_open(const AesKey& key, bitcoin::ByteView nonce, bitcoin::ByteView sealed,
                                                 bitcoin::ByteView aad = {});

}  // namespace wallet
