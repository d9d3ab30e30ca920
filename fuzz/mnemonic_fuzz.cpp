// norm and valid_mnemonic on any text: norm settles after one pass, never
// leaves a blank at either end or two in a row, and validity is decided on the
// normalised text. valid_mnemonic never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wallet_core/keys/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = wallet::norm(text);
  if (wallet::norm(once) != once) std::abort();
  if (!once.empty() && (once.front() == ' ' || once.back() == ' ')) std::abort();
  if (once.find("  ") != std::string::npos) std::abort();
  for (char c : once)
    if (c >= 'A' && c <= 'Z') std::abort();
  if (wallet::valid_mnemonic(text) != wallet::valid_mnemonic(once)) std::abort();
  return 0;
}
