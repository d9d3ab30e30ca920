// The Session's steps that keep the phrase safe once the wallet exists:
// checking a setup before the backup check, and changing the password.
#include "wallet_core/secrets/setup_rules.h"
#include "wallet_core/secrets/wallet_file.h"
#include "wallet_core/session/session.h"

namespace wallet {

void Session::check_setup(std::string_view typed_phrase, std::string_view password, std::string_view repeat) {
  check_phrase(typed_phrase);
  check_new_password(password, repeat);
}

void Session::change_password(std::string_view current, std::string_view fresh, std::string_view repeat) const {
  // The cheap rules first, so that a refusal costs no key derivation.
  check_new_password(fresh, repeat);
  const WalletSecret secret = read_secret(current);
  // seal_secret draws a fresh salt and nonce; save_wallet replaces the file
  // atomically, so the old file (and the old password) stays valid until the
  // new one is whole on disk.
  save_wallet(seal_secret(secret, fresh));
}

}  // namespace wallet
