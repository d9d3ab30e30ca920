#include "bitcoin/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bitcoin {

namespace {

// Fetching an algorithm walks OpenSSL's provider tables; doing it once per
// process keeps per-call costs to the hashing itself. The fetched objects are
// immutable and OpenSSL allows sharing them between threads.
const EVP_MD* fetch_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("OpenSSL offers no ") + name);
  return md;
}

const EVP_MD* sha256_md() {
  static const EVP_MD* const md = fetch_md("SHA256");
  return md;
}

const EVP_MD* sha512_md() {
  static const EVP_MD* const md = fetch_md("SHA512");
  return md;
}

const EVP_MD* ripemd160_md() {
  static const EVP_MD* const md = fetch_md("RIPEMD160");
  return md;
}

EVP_MAC* hmac_mac() {
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) throw std::runtime_error("OpenSSL offers no HMAC");
    return m;
  }();
  return mac;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  std::array<std::uint8_t, N> out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    throw std::runtime_error("OpenSSL digest failed");
  return out;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

Hash256 sha256(ByteView data) { return digest<32>(sha256_md(), data); }

Hash256 sha256d(ByteView data) {
  Hash256 once = sha256(data);
  return sha256(once);
}

Hash160 ripemd160(ByteView data) { return digest<20>(ripemd160_md(), data); }

Hash160 hash160(ByteView data) {
  Hash256 once = sha256(data);
  return ripemd160(once);
}

std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView data) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_mac()));
  if (!ctx) throw std::runtime_error("OpenSSL HMAC context allocation failed");
  char digest_name[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  // A zero-length key must still be a non-null pointer for EVP_MAC_init to
  // treat it as a key rather than "keep the previous key".
  static const std::uint8_t empty = 0;
  const std::uint8_t* key_ptr = key.empty() ? &empty : key.data();
  std::array<std::uint8_t, 64> out;
  std::size_t len = 0;
  if (EVP_MAC_init(ctx.get(), key_ptr, key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
    wipe(out.data(), out.size());
    throw std::runtime_error("OpenSSL HMAC-SHA512 failed");
  }
  return out;
}

SecureBytes pbkdf2_hmac_sha512(ByteView password, ByteView salt, int iterations, std::size_t length) {
  if (iterations < 1) throw std::invalid_argument("PBKDF2 needs at least one iteration");
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX)
    throw std::invalid_argument("PBKDF2 input too long");
  SecureBytes out(length);
  static const char empty = 0;
  const char* pw = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
  const unsigned char* s = salt.empty() ? reinterpret_cast<const unsigned char*>(&empty) : salt.data();
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), s, static_cast<int>(salt.size()),
                        iterations, sha512_md(), static_cast<int>(length), out.data()) != 1)
    throw std::runtime_error("OpenSSL PBKDF2-HMAC-SHA512 failed");
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace bitcoin
