/*
 * Cleans a service's text in one pass over its code points, dropping, keeping or folding each by
 * its Unicode category, and wraps the result in the message for a refused broadcast.
 */
#include "wallet_core/remote/service_text.h"

#include <utf8proc.h>

#include "wallet_core/utf8.h"

namespace wallet {
namespace {

// Tab to CR and U+0085 are controls too: unless caught here first, is_dropped would remove them
// and join the words around them.
bool is_blank(utf8proc_int32_t c, utf8proc_category_t cat) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP;
}

// Controls (Cc) and format characters (Cf: bidirectional overrides that
// reorder what is shown, zero-width marks), and what has no meaning at all.
bool is_dropped(utf8proc_category_t cat) {
  return cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CS ||
         cat == UTF8PROC_CATEGORY_CO || cat == UTF8PROC_CATEGORY_CN;
}

}  // namespace

std::string clean_service_text(std::string_view raw, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < raw.size();) {
    const char32_t c = next_code_point(raw, i);
    const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (is_blank(static_cast<utf8proc_int32_t>(c), cat)) {
      // Only noted until a kept character follows, so leading and trailing blanks write nothing.
      pending_space = kept > 0;
      continue;
    }
    if (c != REPLACEMENT_CHARACTER && is_dropped(cat)) continue;
    // The owed space counts too: with max 3, "ab cd" stops at c (2 + 2 > 3) and gives "ab…", the
    // ellipsis being outside max.
    const std::size_t needed = pending_space ? 2 : 1;
    if (kept + needed > max) {
      out += "…";
      return out;
    }
    if (pending_space) {
      out += ' ';
      ++kept;
      pending_space = false;
    }
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string refusal_message(std::string_view raw) {
  const std::string words = clean_service_text(raw);
  if (words.empty()) return "El servicio rechazó la transacción sin indicar el motivo.";
  return "El servicio rechazó la transacción. Motivo indicado por el servicio: «" + words + "»";
}

}  // namespace wallet
