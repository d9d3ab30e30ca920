// Payment links: any text either reads as a link the send form can pay (an
// address that decodes, an amount within the money supply) or is refused with
// a ValueError carrying a message for the user. Nothing else may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/payment_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const wallet::PaymentLink link = wallet::parse_payment_link(text);
    if (!wallet::is_payment_link(text)) std::abort();
    (void)bitcoin::address_to_script(link.address);  // an AddressError here aborts below
    if (link.amount && (*link.amount <= 0 || *link.amount > bitcoin::MAX_MONEY)) std::abort();
  } catch (const wallet::ValueError& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // the user would see an empty dialog
  } catch (...) {
    std::abort();
  }
  return 0;
}
