#include "bitcoin/secp.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "bitcoin/hash.h"
#include "bitcoin/secure.h"

namespace bitcoin {

namespace {

// Randomisation blinds the signing and key-generation arithmetic against
// side channels; it needs to happen once, before the context is shared.
secp256k1_context* make_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  if (ctx == nullptr) throw std::runtime_error("cannot create the secp256k1 context");
  std::array<std::uint8_t, 32> seed;
  try {
    random_bytes(seed);
  } catch (...) {
    secp256k1_context_destroy(ctx);
    throw;
  }
  int ok = secp256k1_context_randomize(ctx, seed.data());
  wipe(seed.data(), seed.size());
  if (!ok) {
    secp256k1_context_destroy(ctx);
    throw std::runtime_error("cannot randomise the secp256k1 context");
  }
  return ctx;
}

}  // namespace

const secp256k1_context* secp() {
  // Never destroyed: objects with static lifetime may still sign or derive
  // while the program shuts down.
  static const secp256k1_context* const ctx = make_context();
  return ctx;
}

}  // namespace bitcoin
