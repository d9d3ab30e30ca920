// BIP-39 seed phrases over the English word list. Safe to call from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "bitcoin/bytes.h"
#include "bitcoin/secure.h"

namespace bitcoin::bip39 {

// The 2048 words of the standard English list, in order.
const std::array<std::string_view, 2048>& english();

// The phrase (words joined by single spaces) for 16, 20, 24, 28 or 32 bytes of
// entropy. Throws std::invalid_argument for any other length.
SecureString entropy_to_mnemonic(ByteView entropy);

// True when the phrase (words separated by single spaces, lower case) has 12,
// 15, 18, 21 or 24 words, all from the list, and a matching checksum.
bool check_mnemonic(std::string_view phrase);

// Unicode NFKD of UTF-8 text. Throws std::invalid_argument on invalid UTF-8.
SecureString nfkd(std::string_view text);

// The 64-byte BIP-39 seed: PBKDF2-HMAC-SHA512 over the NFKD phrase with salt
// "mnemonic" + NFKD passphrase, 2048 iterations. Does not check the phrase.
SecureBytes mnemonic_to_seed(std::string_view phrase, std::string_view passphrase);

}  // namespace bitcoin::bip39
