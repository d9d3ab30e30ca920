// The purpose is both the HKDF info and the AES-GCM associated data: a key is
// never used for two kinds of document, and a file names what it holds.
#include "wallet_core/secrets/sealed_doc.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <new>
#include <stdexcept>

#include "bitcoin/hash.h"
#include "bitcoin/secure.h"
#include "wallet_core/secrets/atomic_file.h"
#include "wallet_core/secrets/base64.h"
#include "wallet_core/secrets/private_file.h"

namespace wallet {
namespace {

// Used twice, as the HKDF salt and as the start of the associated data, so changing one character
// makes the documents already on disk impossible to open.
constexpr std::string_view kSalt = "Torvale Wallet sealed document v1";

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// For purpose "payments" this is kSalt followed by ":payments"; sealing and opening must both use
// the same text, or the GCM tag will not match.
std::string aad_of(const SealKey& key) { return std::string(kSalt) + ":" + key.purpose(); }

[[noreturn]] void unreadable(const std::string& why) { throw SealedDocError(why); }

}  // namespace

SealKey::SealKey(const Account& acc, std::string_view purpose) : purpose_(purpose) {
  bitcoin::SecureBytes ikm(acc.acct.secret.begin(), acc.acct.secret.end());
  ikm.insert(ikm.end(), acc.acct.chain_code.begin(), acc.acct.chain_code.end());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  if (!ctx) throw std::bad_alloc();
  std::size_t len = key_.size();
  // The chain stops at the first call that fails, and its order matters: init comes before the
  // parameters, derive last. len enters as the room in key_ and returns as the bytes written.
  const bool ok = EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(kSalt.data()),
                                              static_cast<int>(kSalt.size())) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) == 1 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(purpose.data()),
                                              static_cast<int>(purpose.size())) == 1 &&
                  EVP_PKEY_derive(ctx.get(), key_.data(), &len) == 1 && len == key_.size();
  if (!ok) {
    // A constructor that throws never has its destructor run, so whatever reached key_ is wiped
    // here.
    bitcoin::wipe(key_.data(), key_.size());
    throw std::runtime_error("HKDF-SHA256 failed");
  }
}

SealKey::~SealKey() { bitcoin::wipe(key_.data(), key_.size()); }

std::string seal_document(const SealKey& key, const Json& doc) {
  // GCM breaks down if a nonce repeats under one key, and the same account and purpose give the
  // same key at every unlock, so each call draws a new nonce.
  AesNonce nonce;
  bitcoin::random_bytes(nonce);
  const std::string plain = dump_json(doc);
  const std::string aad = aad_of(key);
  Json box = Json::object();
  box["v"] = 1;
  box["nonce"] = base64_encode(nonce);
  box["ct"] = base64_encode(aes_gcm_seal(key.key(), nonce, bitcoin::as_bytes(plain), bitcoin::as_bytes(aad)));
  return dump_json(box);
}

Json open_document(const SealKey& key, std::string_view text) {
  Json box;
  try {
    box = parse_json(text);
  } catch (const ValueError&) {
    unreadable("no es un documento sellado (no es JSON)");
  }
  // A member that is absent, not text or not valid base64 ends in the same error; unreadable()
  // does not return, so bytes holds a value at the last line.
  const auto member = [&](const char* name) -> std::vector<std::uint8_t> {
    const auto it = box.is_object() ? box.find(name) : box.end();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (it != box.end() && it->is_string()) bytes = base64_decode(it->get_ref<const std::string&>());
    if (!bytes) unreadable(std::string("no es un documento sellado (falta \"") + name + "\")");
    return std::move(*bytes);
  };
  // is_object() goes first because value() throws the JSON library's own error on other types; a
  // missing "v" becomes null, which does not equal 1.
  if (!box.is_object() || box.value("v", Json()) != Json(1)) unreadable("no es un documento sellado de versión 1");
  const std::vector<std::uint8_t> nonce = member("nonce"), sealed = member("ct");
  if (nonce.size() != AES_GCM_NONCE) unreadable("no es un documento sellado (\"nonce\" no válido)");
  const std::string aad = aad_of(key);
  const auto plain = aes_gcm_open(key.key(), nonce, sealed, bitcoin::as_bytes(aad));
  if (!plain) unreadable("no se puede abrir con esta wallet (es de otra wallet o se ha modificado)");
  try {
    return parse_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  } catch (const ValueError&) {
    unreadable("su contenido no es JSON");
  }
}

void save_document(const std::filesystem::path& path, const SealKey& key, const Json& doc) {
  if (path.has_parent_path()) make_private_dir(path.parent_path());
  // The document is sealed before the write starts, so one that cannot be sealed throws with path
  // untouched.
  write_file_atomic(path, seal_document(key, doc));
}

std::optional<Json> load_document(const std::filesystem::path& path, const SealKey& key, std::size_t max_bytes) {
  std::optional<std::string> text;
  try {
    text = read_private_file(path, max_bytes);
  } catch (const FileRefused& e) {
    // Turned into SealedDocError, which SealedBook::open answers by trying to set the file aside;
    // a std::system_error passes through and leaves it in place.
    unreadable(e.why == FileRefused::Why::too_big ? "es demasiado grande"
                                                  : "no es un archivo normal (carpeta, enlace o dispositivo)");
  }
  if (!text) return std::nullopt;
  return open_document(key, *text);
}

}  // namespace wallet
