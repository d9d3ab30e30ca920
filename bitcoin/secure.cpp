#include "bitcoin/secure.h"

#include <openssl/crypto.h>

namespace bitcoin {

void wipe(void* p, std::size_t n) {
  // OPENSSL_cleanse writes through a volatile function pointer, so the store
  // survives even when the memory is freed right afterwards.
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) {
  wipe(s.data(), s.capacity());
  s.clear();
}

}  // namespace bitcoin
