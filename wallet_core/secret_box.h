// The secret box (scrypt + AES-256-GCM) and the wallet file that holds it.
// Interface thread only in the program; the functions share no state.
#pragma once

#include <filesystem>

#include "wallet_core/json_text.h"

namespace wallet {

// ~/.torvale_wallet and ~/.torvale_wallet/wallet.json, from $HOME at the
// moment of the call (tests point HOME at a temporary folder); without HOME,
// the user database's home directory.
std::filesystem::path DATA_DIR();
std::filesystem::path WALLET_FILE();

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

// Writes the box atomically: temporary file (mode 600) in DATA_DIR, flushed,
// renamed over WALLET_FILE. On any failure the previous file stays whole and
// the failure (std::filesystem::filesystem_error / std::system_error) passes on.
// The file text is dump_json(box), without a trailing newline.
void save_wallet(const Json& box);

// The parsed content of WALLET_FILE, or null when there is no file. Never
// creates anything. Throws std::system_error if the file can't be read,
// ValueError with the parser's description if it is not valid JSON.
Json load_wallet();

}  // namespace wallet
