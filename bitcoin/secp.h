// The one libsecp256k1 context of the library: created and randomised on first
// use, never changed afterwards, shared read-only. Safe from any thread.
#pragma once

#include <secp256k1.h>

namespace bitcoin {

const secp256k1_context* secp();

}  // namespace bitcoin
