// OpenSSL's EVP interface for AES-256-GCM; each call owns its context.
#include "wallet_core/secrets/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace wallet {
namespace {

// Lets the unique_ptr free the context, with the key schedule inside it, on each way out, a throw
// or an early return included.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes lengths as int, so a larger size_t would turn into a wrong length when cast.
constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());

// EVP wants a valid pointer even for zero bytes.
const unsigned char* ptr(bitcoin::ByteView v) {
  // Static, so the pointer stays valid after the return; the byte is never read because the length
  // passed with it is zero.
  static const unsigned char empty[1] = {0};
  return v.empty() ? empty : v.data();
}

}  // namespace

std::vector<std::uint8_t> aes_gcm_seal(const AesKey& key, const AesNonce& nonce, bitcoin::ByteView plain,
                                       bitcoin::ByteView aad) {
  // The tag is subtracted from the limit rather than added to plain.size(), which could wrap. It
  // also keeps the result within the size aes_gcm_open accepts.
  if (plain.size() > kMaxInt - AES_GCM_TAG || aad.size() > kMaxInt)
    throw std::length_error("AES-256-GCM input too long");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  std::vector<std::uint8_t> out(plain.size() + AES_GCM_TAG);
  int len = 0;
  int total = 0;
  // The order matters: the cipher is chosen without a key so that the nonce length can be set
  // before key and nonce go in. The aad, given with a null output, must come before the text, and
  // the tag exists only after the final step. The first failure skips the rest.
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, ptr(plain), static_cast<int>(plain.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) == 1) &&
      (total += len, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, AES_GCM_TAG, out.data() + total) == 1);
  if (!ok || static_cast<std::size_t>(total) != plain.size()) throw std::runtime_error("AES-256-GCM encryption failed");
  return out;
}

std::optional<bitcoin::SecureBytes> aes_gcm_open(const AesKey& key, bitcoin::ByteView nonce, bitcoin::ByteView sealed,
                                                 bitcoin::ByteView aad) {
  // Must come before the subtraction below: a sealed text of 10 bytes would make ct_len wrap to a
  // huge size.
  if (nonce.empty() || nonce.size() > kMaxInt || sealed.size() < AES_GCM_TAG || sealed.size() > kMaxInt ||
      aad.size() > kMaxInt)
    return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Thrown rather than returned as nullopt, so running out of memory is not taken for a wrong key.
  if (!ctx) throw std::bad_alloc();
  const std::size_t ct_len = sealed.size() - AES_GCM_TAG;
  bitcoin::SecureBytes plain(ct_len + 1);  // +1: never a zero-size buffer
  std::array<std::uint8_t, AES_GCM_TAG> tag;
  std::copy(sealed.end() - AES_GCM_TAG, sealed.end(), tag.begin());
  int len = 0;
  int total = 0;
  // The final step compares the tag, so the tag must be set before it. Until that succeeds, plain
  // holds unauthenticated bytes, which is why a failure returns none of them.
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ptr(sealed), static_cast<int>(ct_len)) == 1 &&
      (total = len, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, AES_GCM_TAG, tag.data()) == 1) &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) == 1;
  if (!ok) return std::nullopt;
  // Drops the spare byte: 116 sealed bytes give a ct_len of 100, a buffer of 101 and a result of
  // 100.
  plain.resize(static_cast<std::size_t>(total + len));
  return plain;
}

}  // namespace wallet
