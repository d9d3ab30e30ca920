// Reading a main-network Bitcoin address into the output script it pays to.
// Safe to call from any thread.
#pragma once

#include <stdexcept>
#include <string_view>

#include "bitcoin/bytes.h"

namespace bitcoin {

// An address that cannot be paid to. what() is a short Spanish sentence that
// the wallet shows to the user as it stands.
class AddressError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The output script of a main-network address: bech32 witness version 0
// (20-byte P2WPKH, 32-byte P2WSH), bech32m witness versions 1 to 16 with a
// 2- to 40-byte program (version 1 with 32 bytes is Taproot), base58check
// P2PKH (version 0x00) and P2SH (0x05). The text is taken as given (the
// caller trims it). Throws AddressError for anything else, including valid
// test-network and regtest addresses.
Bytes address_to_script(std::string_view address);

}  // namespace bitcoin
