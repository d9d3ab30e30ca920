#include "wallet_core/remote/service_text.h"

#include <utf8proc.h>

namespace wallet {
namespace {

constexpr utf8proc_int32_t REPLACEMENT = 0xFFFD;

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

void append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string clean_service_text(std::string_view raw, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  bool pending_space = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(raw.data());
  const auto size = static_cast<utf8proc_ssize_t>(raw.size());
  for (utf8proc_ssize_t i = 0; i < size;) {
    utf8proc_int32_t c = -1;
    utf8proc_ssize_t len = utf8proc_iterate(p + i, size - i, &c);
    if (len <= 0 || c < 0) {
      c = REPLACEMENT;
      len = 1;
    }
    i += len;
    const utf8proc_category_t cat = utf8proc_category(c);
    if (is_blank(c, cat)) {
      pending_space = kept > 0;
      continue;
    }
    if (c != REPLACEMENT && is_dropped(cat)) continue;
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
    append(out, c);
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
