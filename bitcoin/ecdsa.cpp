#include "bitcoin/ecdsa.h"

#include <stdexcept>

#include "bitcoin/secp.h"
#include "bitcoin/secure.h"

namespace bitcoin {

Bytes ecdsa_sign(ByteView secret, const Hash256& msg, std::uint8_t hash_type) {
  if (secret.size() != 32) throw std::invalid_argument("a secret key has 32 bytes");
  secp256k1_ecdsa_signature sig;
  // With the default nonce function libsecp256k1 uses RFC 6979 and always
  // returns the low-S form.
  if (!secp256k1_ecdsa_sign(secp(), &sig, msg.data(), secret.data(), nullptr, nullptr)) {
    wipe(&sig, sizeof sig);
    throw std::invalid_argument("invalid secret key");
  }
  Bytes der(72);
  std::size_t len = der.size();
  secp256k1_ecdsa_signature_serialize_der(secp(), der.data(), &len, &sig);
  der.resize(len);
  der.push_back(hash_type);
  return der;
}

bool ecdsa_verify(ByteView der, ByteView pubkey, const Hash256& msg) {
  // libsecp256k1 treats a null pointer as a caller bug and aborts; an empty
  // view may have one.
  if (der.empty() || pubkey.empty()) return false;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_der(secp(), &sig, der.data(), der.size())) return false;
  // Returns 1 when the input was high-S: such signatures are not standard.
  if (secp256k1_ecdsa_signature_normalize(secp(), nullptr, &sig)) return false;
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_parse(secp(), &pk, pubkey.data(), pubkey.size())) return false;
  return secp256k1_ecdsa_verify(secp(), &sig, msg.data(), &pk) == 1;
}

}  // namespace bitcoin
