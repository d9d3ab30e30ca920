// Public derivation: child point = parse256(IL)·G + parent point. IL·G is
// libsecp256k1's generator multiplication (the same cost as the private
// path's public key), so deriving a watcher's address costs what deriving it
// from the private key did.
#include "bitcoin/bip32_public.h"

#include <algorithm>
#include <stdexcept>

#include "bitcoin/base58.h"
#include "bitcoin/secp.h"
#include "bitcoin/secure.h"

namespace bitcoin {
namespace {

// Big-endian, as BIP-32 serialises integers: index 1 becomes 00 00 00 01. Writes exactly four
// bytes, so p must have room for them.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The first four bytes of the key's hash160, read big-endian so that put_u32 later writes them
// back in the same order.
std::uint32_t fingerprint_of(const PubKey& pubkey) {
  const Hash160 id = hash160(pubkey);
  return std::uint32_t{id[0]} << 24 | std::uint32_t{id[1]} << 16 | std::uint32_t{id[2]} << 8 | id[3];
}

secp256k1_pubkey parse_point(const PubKey& pubkey) {
  secp256k1_pubkey point;
  if (!secp256k1_ec_pubkey_parse(secp(), &point, pubkey.data(), pubkey.size()))
    throw std::invalid_argument("extended public key holds an invalid point");
  return point;
}

// point and fingerprint must belong to parent.pubkey, and mac must be HMAC-SHA512 keyed with
// parent.chain_code; none of this is checked here. The two callers differ only in whether they
// compute these values afresh or reuse stored ones.
template <class Mac>
ExtPubKey derive_child(const ExtPubKey& parent, const secp256k1_pubkey& point, std::uint32_t index,
                       std::uint32_t fingerprint, const Mac& mac) {
  if (index >= HARDENED) throw std::invalid_argument("a hardened child needs the private key");
  // depth is a single byte: 255 + 1 would wrap to 0, the depth of a master key.
  if (parent.depth == 255) throw std::invalid_argument("BIP-32 depth limit reached");
  std::array<std::uint8_t, 37> data;
  std::copy(parent.pubkey.begin(), parent.pubkey.end(), data.begin());
  // The index follows the 33-byte compressed key, filling the 37 bytes.
  put_u32(data.data() + 33, index);
  std::array<std::uint8_t, 64> i = mac(data);

  // pubkey_create refuses IL = 0 or IL >= n, combine a sum at infinity: the
  // cases where BIP-32 declares the child invalid.
  secp256k1_pubkey tweak;
  secp256k1_pubkey child_point;
  const secp256k1_pubkey* terms[2] = {&tweak, &point};
  // The && keeps combine from reading a tweak point that was never created.
  const bool ok = secp256k1_ec_pubkey_create(secp(), &tweak, i.data()) &&
                  secp256k1_ec_pubkey_combine(secp(), &child_point, terms, 2);
  // IL would turn the parent's private key into the child's: not left behind.
  wipe(i.data(), 32);
  // Thrown only after the wipe, so a failed derivation clears IL too.
  if (!ok) throw std::invalid_argument("BIP-32 child key is invalid; use the next index");

  ExtPubKey child;
  std::size_t len = child.pubkey.size();
  secp256k1_ec_pubkey_serialize(secp(), child.pubkey.data(), &len, &child_point, SECP256K1_EC_COMPRESSED);
  // Bytes 32 to 63 (IR) become the child's chain code; the wipe above covered only bytes 0 to 31.
  std::copy(i.begin() + 32, i.end(), child.chain_code.begin());
  child.depth = static_cast<std::uint8_t>(parent.depth + 1);
  child.parent_fingerprint = fingerprint;
  child.child_number = index;
  return child;
}

}  // namespace

ExtPubKey neuter(const ExtKey& key) {
  ExtPubKey out;
  out.pubkey = key.pubkey;
  out.chain_code = key.chain_code;
  out.depth = key.depth;
  out.parent_fingerprint = key.parent_fingerprint;
  out.child_number = key.child_number;
  return out;
}

// The point is parsed while the arguments are evaluated, so an invalid parent key throws before
// the index is looked at.
ExtPubKey derive_public(const ExtPubKey& parent, std::uint32_t index) {
  return derive_child(parent, parse_point(parent.pubkey), index, fingerprint_of(parent.pubkey),
                      [&](ByteView data) { return hmac_sha512(parent.chain_code, data); });
}

// An invalid point throws from the initialiser list, so no object exists without a usable point_
// and derive need not parse again.
ParentPubKey::ParentPubKey(const ExtPubKey& key)
    : key_(key),
      point_(parse_point(key.pubkey)),
      fingerprint_(fingerprint_of(key.pubkey)),
      chain_code_mac_(key.chain_code) {}

ExtPubKey ParentPubKey::derive(std::uint32_t index) const {
  return derive_child(key_, point_, index, fingerprint_, [this](ByteView data) { return chain_code_mac_.mac(data); });
}

// Layout: version at 0, depth at 4, fingerprint at 5, child number at 9, chain code at 13, key at
// 45. 45 + 33 = 78, so every byte of the uninitialised array gets written.
std::string to_base58_public(const ExtPubKey& key, std::uint32_t version) {
  std::array<std::uint8_t, 78> raw;
  put_u32(raw.data(), version);
  raw[4] = key.depth;
  put_u32(raw.data() + 5, key.parent_fingerprint);
  put_u32(raw.data() + 9, key.child_number);
  std::copy(key.chain_code.begin(), key.chain_code.end(), raw.begin() + 13);
  std::copy(key.pubkey.begin(), key.pubkey.end(), raw.begin() + 45);
  return base58check_encode(raw);
}

}  // namespace bitcoin
