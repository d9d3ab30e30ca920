/*
 * Checks what the user typed and throws a FieldError that names the field at fault.
 */
#include "wallet_core/secrets/setup_rules.h"

#include "wallet_core/errors.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/secrets/secret.h"
#include "wallet_core/utf8.h"

namespace wallet {

void check_phrase(std::string_view typed) {
  const PlainText m(norm(typed));
  if (!valid_mnemonic(m.str())) throw FieldError(Field::phrase, BAD_PHRASE);
}

void check_new_password(std::string_view password, std::string_view repeat) {
  // Length counts code points, not bytes: four "ñ" take 8 bytes in UTF-8 but count as 4 and are
  // refused.
  if (code_points(password) < 8 || password != repeat) throw FieldError(Field::password, BAD_NEW_PASSWORD);
}

}  // namespace wallet
