// A service's text made fit for a dialog: control and format characters out,
// white space folded, broken UTF-8 replaced, long text cut on a character
// boundary; and the refusal message that quotes it.
#include "wallet_core/remote/service_text.h"

#include <string>

#include <gtest/gtest.h>

namespace wallet {
namespace {

// Each row pairs raw bytes with the text a dialog may show, run at the default limit, which the
// cut rows take to be 200 code points. The SCOPED_TRACE names the failing row.
TEST(CleanServiceText, Table) {
  const std::string x200(200, 'x');
  // Each ñ is two bytes in UTF-8, so this is 200 letters in 400 bytes: a limit counted in bytes
  // would already cut it.
  const std::string n200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ñ";
    return s;
  }();
  // U+0085 folds to a space while its C1 neighbours U+0080 and U+009F vanish. The literal is split
  // after \x7f because a hex escape would swallow the following c.
  const struct {
    const char* why;
    std::string raw;
    std::string clean;
  } cases[] = {
      {"plain text stays", "min relay fee not met", "min relay fee not met"},
      {"markup is only text here", "<b>x</b><img src=y>", "<b>x</b><img src=y>"},
      {"line breaks and tabs fold into one space", "uno\r\n\tdos\n\n tres", "uno dos tres"},
      {"ends trimmed", " \n  hola \t", "hola"},
      {"other controls go", std::string("a\x01\x1b[31mb\x7f") + "c\u0085d", "a[31mbc d"},
      {"C1 controls go", "a\u0080\u009fb", "ab"},
      {"bidirectional overrides and zero-width marks go", "abc\u202Efed\u2066\u200Bg\uFEFF", "abcfedg"},
      {"Unicode spaces fold", "a\u3000\u00A0b\u2028c", "a b c"},
      {"broken UTF-8 becomes U+FFFD", "a\xff\xc3z", "a\uFFFD\uFFFDz"},
      {"non-ASCII letters stay", "comisión €", "comisión €"},
      {"exactly the limit is not cut", x200, x200},
      {"one more is cut", x200 + "y", x200 + "…"},
      {"cut counts code points, never splits one", n200 + "ñ", n200 + "…"},
      {"a space at the cut is not kept", x200 + " y", x200 + "…"},
      {"nothing readable", "\x01\n\u200B", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(clean_service_text(c.raw), c.clean);
  }
  // The ellipsis comes on top of the limit: a limit of 3 gives four code points.
  EXPECT_EQ(clean_service_text("abcdef", 3), "abc…");
}

TEST(RefusalMessage, QuotesTheServiceOrSaysItGaveNoReason) {
  EXPECT_EQ(refusal_message("dust\n"), "El servicio rechazó la transacción. Motivo indicado por el servicio: «dust»");
  // A bell between two blanks cleans to nothing, which selects the sentence without a quotation.
  EXPECT_EQ(refusal_message(" \x07 "), "El servicio rechazó la transacción sin indicar el motivo.");
}

}  // namespace
}  // namespace wallet
