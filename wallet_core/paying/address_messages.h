// What the user reads when a destination is no address that can be paid to.
// Pure; safe from any thread.
#pragma once

#include <string>

#include "bitcoin/address.h"

namespace wallet {

// The Spanish sentence for a fault: "Dirección no válida", followed for most
// faults by ": " and what is wrong ("suma de comprobación incorrecta").
std::string address_message(bitcoin::AddressFault fault);

}  // namespace wallet
