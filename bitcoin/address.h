// Reading a main-network Bitcoin address into the output script it pays to,
// and writing an output script back as its address. Safe to call from any
// thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bitcoin/bytes.h"

namespace bitcoin {

// Why a text is no address that can be paid to: one kind per mistake, so that
// the user can be told a typo from an address meant for another network.
enum class AddressFault {
  Invalid,       // empty, or no recognisable shape
  Characters,    // a character outside the encoding
  MixedCase,     // bech32 in both cases
  Length,        // too long, too short, or a program of the wrong size
  Checksum,      // the checksum (or bech32 / bech32m pairing) fails
  Version,       // an unknown version byte or witness version
  OtherNetwork,  // valid for the test network or regtest
  NotBitcoin,    // bech32 with a prefix of no Bitcoin network
};

// An address that cannot be paid to. what() is a short English description
// for logs and services; the wallet words the fault for the user.
class AddressError : public std::invalid_argument {
 public:
  explicit AddressError(AddressFault f);
  AddressFault fault;
};

// The output script of a main-network address: bech32 witness version 0
// (20-byte P2WPKH, 32-byte P2WSH), bech32m witness versions 1 to 16 with a
// 2- to 40-byte program (version 1 with 32 bytes is Taproot), base58check
// P2PKH (version 0x00) and P2SH (0x05). The text is taken as given (the
// caller trims it). Throws AddressError for anything else, including valid
// test-network and regtest addresses.
Bytes address_to_script(std::string_view address);

// The main-network address that pays to script, in the form address_to_script
// reads back to the same script (lower-case bech32 or bech32m for witness
// programs, base58check for P2PKH and P2SH). nullopt for a script without an
// address (OP_RETURN, bare multisig, anything non-standard).
std::optional<std::string> script_to_address(ByteView script);

}  // namespace bitcoin
