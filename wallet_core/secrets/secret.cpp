// The secret box works on Json and std::string; the copies it needs are kept
// in scope guards that wipe them, whatever way the scope is left.
#include "wallet_core/secrets/secret.h"

#include <string>

#include "wallet_core/errors.h"
#include "wallet_core/secrets/secret_box.h"

namespace wallet {
namespace {

// Wipes every string inside a JSON value when it goes.
struct WipeStrings {
  Json& v;
  static void wipe(Json& j) {
    if (j.is_string()) {
      bitcoin::wipe(j.get_ref<std::string&>());
    } else if (j.is_structured()) {
      for (auto& child : j) wipe(child);
    }
  }
  ~WipeStrings() { wipe(v); }
};

bitcoin::SecureString secure(const std::string& s) { return bitcoin::SecureString(s.data(), s.size()); }

[[noreturn]] void damaged(const std::string& what) {
  throw ValueError("El archivo de la wallet está dañado: " + what + ".");
}

// The members decrypt_secret looks up before anything else. Checked here so
// that a damaged file reads as one to the user instead of as a lookup
// failure of the JSON library.
void check_box(const Json& box) {
  if (box.is_null()) throw ValueError("No se encuentra el archivo de la wallet.");
  if (!box.is_object()) damaged("no contiene una caja cifrada");
  for (const char* name : {"salt", "n"})
    if (!box.contains(name)) damaged(std::string("falta \"") + name + "\"");
  if (!box["salt"].is_string()) damaged("\"salt\" no es texto");
}

// The text member `name` of the opened secret, or null when it is absent.
const std::string* secret_text(const Json& plain, const char* name, const char* what) {
  const auto it = plain.find(name);
  if (it == plain.end()) return nullptr;
  if (!it->is_string()) damaged(std::string("el secreto guardado tiene ") + what + " que no es texto");
  return &it->get_ref<const std::string&>();
}

}  // namespace

Json seal_secret(const WalletSecret& secret, std::string_view password) {
  Json plain = Json::object();
  WipeStrings wipe_plain{plain};
  plain["m"] = std::string_view(secret.phrase);
  plain["p"] = std::string_view(secret.passphrase);
  const PlainText pw(password);
  return encrypt_secret(plain, pw.str());
}

WalletSecret open_secret(const Json& box, std::string_view password) {
  Json plain;
  WipeStrings wipe_plain{plain};
  check_box(box);
  {
    const PlainText pw(password);
    plain = decrypt_secret(box, pw.str());
  }
  if (!plain.is_object()) damaged("el secreto guardado no es un objeto");
  const std::string* phrase = secret_text(plain, "m", "una frase (\"m\")");
  if (!phrase) damaged("el secreto guardado no tiene la frase semilla (\"m\")");
  const std::string* passphrase = secret_text(plain, "p", "una passphrase (\"p\")");
  WalletSecret out;
  out.phrase = secure(*phrase);
  if (passphrase) out.passphrase = secure(*passphrase);
  return out;
}

}  // namespace wallet
