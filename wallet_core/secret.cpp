// The secret box works on Json and std::string; the copies it needs are kept
// in scope guards that wipe them, whatever way the scope is left.
#include "wallet_core/secret.h"

#include <string>

#include "wallet_core/secret_box.h"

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
  {
    const PlainText pw(password);
    plain = decrypt_secret(box, pw.str());
  }
  WalletSecret out;
  out.phrase = secure(plain.at("m").get_ref<const std::string&>());
  if (plain.contains("p")) out.passphrase = secure(plain.at("p").get_ref<const std::string&>());
  return out;
}

std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace wallet
