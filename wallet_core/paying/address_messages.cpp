/*
 * Turns a destination address into the script that pays it, or into a Spanish explanation:
 * destination_script catches the parser's AddressError and throws a ValueError carrying
 * address_message's sentence for that fault.
 */
#include "wallet_core/paying/address_messages.h"

#include "wallet_core/errors.h"

namespace wallet {

std::string address_message(bitcoin::AddressFault fault) {
  using bitcoin::AddressFault;
  switch (fault) {
    case AddressFault::Invalid: return "Dirección no válida";
    case AddressFault::Characters: return "Dirección no válida: contiene caracteres no permitidos";
    case AddressFault::MixedCase: return "Dirección no válida: mezcla mayúsculas y minúsculas";
    case AddressFault::Length: return "Dirección no válida: longitud incorrecta";
    case AddressFault::Checksum: return "Dirección no válida: suma de comprobación incorrecta";
    case AddressFault::Version: return "Dirección no válida: versión desconocida";
    case AddressFault::OtherNetwork: return "Dirección no válida: es de otra red (testnet o regtest)";
    case AddressFault::NotBitcoin: return "Dirección no válida: no es una dirección de Bitcoin";
  }
  // Reached only by a value outside the cases above; with no default label, compilers can warn
  // when a new fault lacks its sentence.
  return "Dirección no válida";
}

bitcoin::Bytes destination_script(const std::string& address) {
  try {
    return bitcoin::address_to_script(address);
  } catch (const bitcoin::AddressError& e) {
    throw ValueError(address_message(e.fault));
  }
}

}  // namespace wallet
