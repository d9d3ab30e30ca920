// What the user reads when a destination is no address that can be paid to,
// and the script of one that is.
// Pure; safe from any thread.
#pragma once

#include <string>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"

namespace wallet {

// The Spanish sentence for a fault: "Dirección no válida", followed for most
// faults by ": " and what is wrong ("suma de comprobación incorrecta").
std::string address_message(bitcoin::AddressFault fault);

// The output script that pays address. Throws ValueError with
// address_message for one that is no address the wallet can pay to.
bitcoin::Bytes destination_script(const std::string& address);

}  // namespace wallet
