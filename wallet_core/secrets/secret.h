// The wallet secret (seed phrase and BIP-39 passphrase) as a typed value in
// self-wiping buffers, and its sealing into and out of the secret box. The
// box's plaintext keeps its JSON shape {"m": ..., "p": ...}, which never
// leaves this file. Functions share no state; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "bitcoin/secure.h"
#include "wallet_core/json_text.h"

namespace wallet {

// Text of a secret, wiped when freed; and the wipe for ordinary buffers.
using bitcoin::SecureString;
using bitcoin::wipe;

struct WalletSecret {
  bitcoin::SecureString phrase;      // normalised BIP-39 phrase
  bitcoin::SecureString passphrase;  // as typed; empty when none
};

// The secret sealed under password (encrypt_secret): the box to save.
// Every plain copy made on the way is wiped. Throws ValueError when a text is
// not valid UTF-8.
Json seal_secret(const WalletSecret& secret, std::string_view password);

// Opens a box with password (decrypt_secret). Throws ValueError for a wrong
// password, for no box (null: the file is gone) and for a damaged file: a
// box that is no object or lacks "salt" or "n", or an opened secret with no
// text "m" or a "p" that is not text ("El archivo de la wallet está
// dañado: ..."). An absent "p" is empty. Every plain copy made on the way is
// wiped, also when it throws.
WalletSecret open_secret(const Json& box, std::string_view password);

// A secret's text in an ordinary std::string, for the interfaces that take
// one (the secret box, Account); wiped when it goes.
class PlainText {
 public:
  explicit PlainText(std::string_view text) : s_(text) {}
  explicit PlainText(std::string&& text) : s_(std::move(text)) {}
  ~PlainText() { bitcoin::wipe(s_); }
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

}  // namespace wallet
