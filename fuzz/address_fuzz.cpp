// Address decoding: any text either decodes to an output script of a shape
// that pays somewhere, or is refused with an AddressError (a message for the
// user). Nothing else may come out of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bitcoin/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const bitcoin::Bytes script = bitcoin::address_to_script(text);
    // P2PKH 25 bytes, P2SH 23, witness programs 2 + 2..40 bytes.
    if (script.size() < 4 || script.size() > 42) std::abort();
  } catch (const bitcoin::AddressError& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // the user would see an empty dialog
  }
  return 0;
}
