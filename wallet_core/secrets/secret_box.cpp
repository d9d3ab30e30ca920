// Sealing and opening the secret box. The format is fixed (other programs may
// write it), so the reader follows it to the letter and takes N from the box.
#include "wallet_core/secrets/secret_box.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "bitcoin/hash.h"
#include "bitcoin/secure.h"
#include "wallet_core/errors.h"
#include "wallet_core/secrets/aes_gcm.h"
#include "wallet_core/secrets/base64.h"

namespace wallet {
namespace {

constexpr std::uint64_t kScryptN = 32768;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// scrypt with N=32768, r=8 needs 32 MiB plus a little; OpenSSL's default
// ceiling is exactly 32 MiB and would refuse it. The ceiling also keeps a
// hostile "n" from claiming unbounded memory.
constexpr std::uint64_t kScryptMaxMem = 64ull * 1024 * 1024;
constexpr std::size_t kSaltLen = 16;

const char kWrongPassword[] = "Contraseña incorrecta";

using Key = AesKey;

// Wipes the key on every way out of a scope.
struct KeyGuard {
  Key& key;
  ~KeyGuard() { bitcoin::wipe(key.data(), key.size()); }
};

// scrypt(pw, salt, n, 8, 1) into key. Throws ValueError if OpenSSL refuses the
// parameters (n too large for the memory ceiling).
void derive_key(const std::string& pw, const std::vector<std::uint8_t>& salt, std::uint64_t n, Key& key) {
  static const unsigned char kEmpty[1] = {0};
  const unsigned char* salt_ptr = salt.empty() ? kEmpty : salt.data();
  if (EVP_PBE_scrypt(pw.data(), pw.size(), salt_ptr, salt.size(), n, kScryptR, kScryptP, kScryptMaxMem, key.data(),
                     key.size()) != 1) {
    throw ValueError("Parámetro \"n\" de scrypt no utilizable: " + std::to_string(n) + " excede el límite de memoria");
  }
}

// The box's "n" as a scrypt cost: an integer power of two above 1.
std::uint64_t read_cost(const Json& n) {
  const char* fault = nullptr;
  std::uint64_t value = 0;
  if (n.is_number_unsigned()) {
    value = n.get<std::uint64_t>();
  } else if (n.is_number_integer()) {
    // Built in code rather than parsed, a positive count can be signed.
    const std::int64_t signed_value = n.get<std::int64_t>();
    if (signed_value < 0)
      fault = "debe ser un entero positivo";
    else
      value = static_cast<std::uint64_t>(signed_value);
  } else {
    fault = "debe ser un número entero";
  }
  if (!fault && (value < 2 || (value & (value - 1)) != 0)) fault = "debe ser una potencia de dos mayor que 1";
  if (fault) throw ValueError(std::string("Parámetro \"n\" de scrypt no válido: ") + fault);
  return value;
}

// Base64 member of the box that belongs to the sealed part: any fault in it is
// indistinguishable from tampering, hence the one message.
std::vector<std::uint8_t> sealed_member(const Json& box, const char* name) {
  if (!box.contains(name)) throw ValueError(kWrongPassword);
  const Json& v = box[name];
  if (!v.is_string()) throw ValueError(kWrongPassword);
  auto bytes = base64_decode(v.get_ref<const std::string&>());
  if (!bytes) throw ValueError(kWrongPassword);
  return std::move(*bytes);
}

}  // namespace

Json encrypt_secret(const Json& secret, const std::string& pw) {
  std::vector<std::uint8_t> salt(kSaltLen);
  AesNonce nonce;
  bitcoin::random_bytes(salt);
  bitcoin::random_bytes(nonce);

  Key key;
  KeyGuard guard{key};
  derive_key(pw, salt, kScryptN, key);
  const bitcoin::SecureString plain = dump_json_secret(secret);
  const std::vector<std::uint8_t> sealed = aes_gcm_seal(key, nonce, bitcoin::as_bytes(plain));

  Json box = Json::object();
  box["v"] = 1;
  box["kdf"] = "scrypt";
  box["n"] = kScryptN;
  box["salt"] = base64_encode(salt);
  box["nonce"] = base64_encode(nonce);
  box["ct"] = base64_encode(sealed);
  return box;
}

Json decrypt_secret(const Json& box, const std::string& pw) {
  // Lookups first: a box without them is not a wallet box at all, and the
  // JSON library's own error says so.
  const Json& salt_text = box.at("salt");
  const Json& n = box.at("n");
  const std::string& salt_str = salt_text.get_ref<const std::string&>();
  const auto salt = base64_decode(salt_str);
  if (!salt) throw ValueError("Sal (\"salt\") no válida: no es texto base64 correcto");
  const std::uint64_t cost = read_cost(n);

  const auto nonce = sealed_member(box, "nonce");
  const auto sealed = sealed_member(box, "ct");

  Key key;
  KeyGuard guard{key};
  derive_key(pw, *salt, cost, key);
  const auto plain = aes_gcm_open(key, nonce, sealed);
  if (!plain) throw ValueError(kWrongPassword);
  try {
    return parse_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  } catch (const ValueError&) {
    throw ValueError(kWrongPassword);
  }
}

}  // namespace wallet
