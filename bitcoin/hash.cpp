// The hashes that key derivation runs thousands of times (SHA-256, SHA-512,
// RIPEMD-160, HMAC-SHA512) use OpenSSL's low-level functions on a context that
// lives on the stack: the EVP interfaces allocate and look up the algorithm in
// the provider tables on every call, which costs more than hashing a few dozen
// bytes. The low-level functions are deprecated in OpenSSL 3 but remain part of
// libcrypto; they run the same compression code the default provider uses.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "bitcoin/hash.h"

#include <openssl/evp.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bitcoin {

namespace {

constexpr std::size_t kSha512Block = 128;

// Fetching an algorithm walks OpenSSL's provider tables; doing it once per
// process keeps per-call costs to the hashing itself. The fetched object is
// immutable and OpenSSL allows sharing it between threads.
const EVP_MD* sha512_md() {
  static const EVP_MD* const md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    if (m == nullptr) throw std::runtime_error("OpenSSL offers no SHA512");
    return m;
  }();
  return md;
}

// The low-level update functions take a length of type size_t and never fail
// on valid contexts; their return values carry no information worth a branch.
void sha512_update(SHA512_CTX& ctx, const std::uint8_t* p, std::size_t n) {
  if (n != 0) SHA512_Update(&ctx, p, n);
}

}  // namespace

Hash256 sha256(ByteView data) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  if (!data.empty()) SHA256_Update(&ctx, data.data(), data.size());
  Hash256 out;
  SHA256_Final(out.data(), &ctx);
  return out;
}

Hash256 sha256d(ByteView data) {
  Hash256 once = sha256(data);
  return sha256(once);
}

Hash160 ripemd160(ByteView data) {
  RIPEMD160_CTX ctx;
  RIPEMD160_Init(&ctx);
  if (!data.empty()) RIPEMD160_Update(&ctx, data.data(), data.size());
  Hash160 out;
  RIPEMD160_Final(out.data(), &ctx);
  return out;
}

Hash160 hash160(ByteView data) {
  Hash256 once = sha256(data);
  return ripemd160(once);
}

namespace {

// SHA-512 states after the inner (key ^ 0x36) and outer (key ^ 0x5c) blocks.
struct PaddedKey {
  SHA512_CTX inner;
  SHA512_CTX outer;
};

void init_padded(PaddedKey& pk, ByteView key) {
  std::array<std::uint8_t, kSha512Block> block{};
  if (key.size() > kSha512Block) {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    sha512_update(ctx, key.data(), key.size());
    SHA512_Final(block.data(), &ctx);
    wipe(&ctx, sizeof ctx);
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  for (std::uint8_t& b : block) b ^= 0x36;
  SHA512_Init(&pk.inner);
  sha512_update(pk.inner, block.data(), block.size());
  for (std::uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  SHA512_Init(&pk.outer);
  sha512_update(pk.outer, block.data(), block.size());
  wipe(block.data(), block.size());
}

// RFC 2104 from the prepared states; the copies and the inner hash hold
// key-derived bytes and are wiped before returning.
std::array<std::uint8_t, 64> finish_mac(const PaddedKey& pk, ByteView data) {
  SHA512_CTX ctx = pk.inner;
  sha512_update(ctx, data.data(), data.size());
  std::array<std::uint8_t, 64> inner;
  SHA512_Final(inner.data(), &ctx);
  ctx = pk.outer;
  sha512_update(ctx, inner.data(), inner.size());
  std::array<std::uint8_t, 64> out;
  SHA512_Final(out.data(), &ctx);
  wipe(inner.data(), inner.size());
  wipe(&ctx, sizeof ctx);
  return out;
}

}  // namespace

struct HmacSha512::State {
  PaddedKey key;
  ~State() { wipe(&key, sizeof key); }
};

HmacSha512::HmacSha512(ByteView key) {
  auto state = std::make_shared<State>();
  init_padded(state->key, key);
  state_ = std::move(state);
}

std::array<std::uint8_t, 64> HmacSha512::mac(ByteView data) const { return finish_mac(state_->key, data); }

std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView data) {
  PaddedKey pk;
  init_padded(pk, key);
  std::array<std::uint8_t, 64> out = finish_mac(pk, data);
  wipe(&pk, sizeof pk);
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
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), s, static_cast<int>(salt.size()), iterations,
                        sha512_md(), static_cast<int>(length), out.data()) != 1)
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
