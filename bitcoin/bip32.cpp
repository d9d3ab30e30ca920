#include "bitcoin/bip32.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "bitcoin/base58.h"
#include "bitcoin/hash.h"
#include "bitcoin/secp.h"
#include "bitcoin/secure.h"

namespace bitcoin {

namespace {

using Hmac = std::array<std::uint8_t, 64>;

// Wipes an HMAC output (left half: key material, right half: chain code)
// however the scope is left.
struct HmacGuard {
  Hmac& h;
  ~HmacGuard() { wipe(h.data(), h.size()); }
};

PubKey serialize(const secp256k1_pubkey& point) {
  PubKey out;
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp(), out.data(), &len, &point, SECP256K1_EC_COMPRESSED);
  return out;
}

// Sets key.pubkey from key.secret; false when the secret is not a valid key.
bool fill_pubkey(ExtKey& key) {
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_create(secp(), &point, key.secret.data())) return false;
  key.pubkey = serialize(point);
  return true;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The 78-byte BIP-32 serialisation up to and including the chain code.
void put_header(std::uint8_t* p, const ExtKey& key, std::uint32_t version) {
  put_u32(p, version);
  p[4] = key.depth;
  put_u32(p + 5, key.parent_fingerprint);
  put_u32(p + 9, key.child_number);
  std::copy(key.chain_code.begin(), key.chain_code.end(), p + 13);
}

}  // namespace

ExtKey::~ExtKey() {
  wipe(secret.data(), secret.size());
  wipe(chain_code.data(), chain_code.size());
}

ExtKey master_key(ByteView seed, std::uint32_t version) {
  if (seed.size() < 16 || seed.size() > 64) throw std::invalid_argument("BIP-32 seed must be 16 to 64 bytes");
  static constexpr std::string_view kSalt = "Bitcoin seed";
  Hmac i = hmac_sha512(as_bytes(kSalt), seed);
  HmacGuard guard{i};
  ExtKey key;
  key.version = version;
  std::copy(i.begin(), i.begin() + 32, key.secret.begin());
  std::copy(i.begin() + 32, i.end(), key.chain_code.begin());
  if (!secp256k1_ec_seckey_verify(secp(), key.secret.data()) || !fill_pubkey(key))
    throw std::invalid_argument("seed gives an invalid BIP-32 master key");
  return key;
}

namespace {

// The BIP-32 fingerprint: the first four bytes of HASH160 of the public key.
std::uint32_t fingerprint_of(const ExtKey& key) {
  const Hash160 id = hash160(key.pubkey);
  return std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
}

// Child index of parent, with the parent's fingerprint given and the HMAC
// keyed by the parent's chain code given as mac.
template <class Mac>
ExtKey derive_child(const ExtKey& parent, std::uint32_t index, std::uint32_t fingerprint, const Mac& mac) {
  if (parent.depth == 255) throw std::invalid_argument("BIP-32 depth limit reached");
  // Hardened: 0x00 || secret || index. Normal: compressed pubkey || index;
  // the parent's stored pubkey spares one point multiplication.
  std::array<std::uint8_t, 37> data;
  if (index >= HARDENED) {
    data[0] = 0;
    std::copy(parent.secret.begin(), parent.secret.end(), data.begin() + 1);
  } else {
    std::copy(parent.pubkey.begin(), parent.pubkey.end(), data.begin());
  }
  put_u32(data.data() + 33, index);
  Hmac i = mac(data);
  wipe(data.data(), data.size());
  HmacGuard guard{i};

  ExtKey child;
  child.version = parent.version;
  child.depth = static_cast<std::uint8_t>(parent.depth + 1);
  child.child_number = index;
  child.parent_fingerprint = fingerprint;
  child.secret = parent.secret;
  // tweak_add refuses a tweak at or above the curve order and a zero sum,
  // exactly the cases where BIP-32 declares the child invalid.
  if (!secp256k1_ec_seckey_tweak_add(secp(), child.secret.data(), i.data()) || !fill_pubkey(child))
    throw std::invalid_argument("BIP-32 child key is invalid; use the next index");
  std::copy(i.begin() + 32, i.end(), child.chain_code.begin());
  return child;
}

}  // namespace

ExtKey derive(const ExtKey& parent, std::uint32_t index) {
  return derive_child(parent, index, fingerprint_of(parent),
                      [&](ByteView data) { return hmac_sha512(parent.chain_code, data); });
}

ParentKey::ParentKey(const ExtKey& key)
    : key_(key), fingerprint_(fingerprint_of(key)), chain_code_mac_(key.chain_code) {}

ExtKey ParentKey::derive(std::uint32_t index) const {
  return derive_child(key_, index, fingerprint_, [this](ByteView data) { return chain_code_mac_.mac(data); });
}

ExtKey derive_path(const ExtKey& root, std::string_view path) {
  auto bad = [] { return std::invalid_argument("malformed BIP-32 path"); };
  if (path.empty() || path[0] != 'm') throw bad();
  path.remove_prefix(1);
  ExtKey key = root;
  while (!path.empty()) {
    if (path[0] != '/') throw bad();
    path.remove_prefix(1);
    std::uint32_t index = 0;
    auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), index);
    if (ec != std::errc() || end == path.data() || index >= HARDENED) throw bad();
    path.remove_prefix(static_cast<std::size_t>(end - path.data()));
    if (!path.empty() && (path[0] == '\'' || path[0] == 'h' || path[0] == 'H')) {
      index |= HARDENED;
      path.remove_prefix(1);
    }
    key = derive(key, index);
  }
  return key;
}

PubKey pubkey_of(ByteView secret) {
  if (secret.size() != 32) throw std::invalid_argument("secret key must be 32 bytes");
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_create(secp(), &point, secret.data())) throw std::invalid_argument("invalid secret key");
  return serialize(point);
}

std::string to_base58_private(const ExtKey& key, std::uint32_t version) {
  std::array<std::uint8_t, 78> raw;
  put_header(raw.data(), key, version);
  raw[45] = 0;
  std::copy(key.secret.begin(), key.secret.end(), raw.begin() + 46);
  std::string out = base58check_encode(raw);
  wipe(raw.data(), raw.size());
  return out;
}

std::string to_base58_public(const ExtKey& key, std::uint32_t version) {
  std::array<std::uint8_t, 78> raw;
  put_header(raw.data(), key, version);
  std::copy(key.pubkey.begin(), key.pubkey.end(), raw.begin() + 45);
  return base58check_encode(raw);
}

}  // namespace bitcoin
