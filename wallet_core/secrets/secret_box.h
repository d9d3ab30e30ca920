// The secret box (scrypt + AES-256-GCM) that seals the wallet secret.
// Interface thread only in the program; the functions share no state.
#pragma once

#include "wallet_core/json_text.h"

namespace wallet {

// Seals the wallet secret {"m": ..., "p": ...} under pw: fresh salt and nonce,
// scrypt N=32768 r=8 p=1. Returns {"v","kdf","n","salt","nonce","ct"}.
// Throws ValueError if the secret holds text that is not valid UTF-8.
Json encrypt_secret(const Json& secret, const std::string& pw);

// Opens a box. Throws ValueError("Contraseña incorrecta") for a wrong password
// or damaged nonce/ciphertext/plaintext; ValueError describing the fault for a
// bad "salt" or unusable "n" (before decrypting); Json's own error for a box
// lacking "salt" or "n", with a "salt" that is not text, or not an object.
// "n" is any power of two above 1 that fits the 64 MiB memory ceiling.
Json decrypt_secret(const Json& box, const std::string& pw);

}  // namespace wallet
