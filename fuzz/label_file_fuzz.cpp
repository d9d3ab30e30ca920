// BIP-329 label files come from other programs and other people: any bytes
// either read as changes that are plain one-line labels of at most 255
// characters, which the store takes and writes back as a file that reads
// the same, or are refused with a ValueError carrying a message for the
// user. Nothing else may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wallet_core/book/bip329.h"
#include "wallet_core/errors.h"

namespace {

const std::string ORIGIN = "wpkh([73c5da0a/84'/0'/0'])";

// Plain text on one line, at most MAX_LABEL code points.
bool clean(const std::string& label) {
  std::size_t points = 0;
  for (const char ch : label) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    if ((c & 0xC0) != 0x80) ++points;
  }
  return points <= wallet::MAX_LABEL && wallet::clean_label(label) == label;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Everything counts as this wallet's, so that every line well formed is
  // taken.
  const wallet::LabelScope scope{ORIGIN, [](const std::string&) { return true; },
                                 [](const wallet::Txid&) { return true; }};
  wallet::LabelImport found;
  try {
    found = wallet::bip329_read(text, scope);
  } catch (const wallet::ValueError& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // the user would see an empty dialog
    return 0;
  } catch (...) {
    std::abort();
  }
  for (const wallet::LabelChange& c : found.changes)
    if (c.label && !clean(*c.label)) std::abort();
  wallet::LabelStore store;
  try {
    store = wallet::bip329_apply(store, found);
  } catch (const wallet::ValueError&) {
    return 0;  // past the store's bound
  } catch (...) {
    std::abort();
  }
  try {
    const wallet::LabelStore again =
        wallet::bip329_apply(wallet::LabelStore{}, wallet::bip329_read(wallet::bip329_export(store, ORIGIN), scope));
    if (!(again == store)) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
