// The setup screen: a new or restored phrase, the optional passphrase and the
// password that seals them; a generated phrase goes through the backup check
// before anything is saved. The session checks and seals, here on the
// interface thread; typed secrets go from the widgets straight into
// self-wiping buffers.
#pragma once

#include <string_view>

#include "wallet_gui/screen.h"
#include "wallet_gui/screen_context.h"

class QLineEdit;
class QPlainTextEdit;

namespace gui {

class SetupScreen final : public Screen {
 public:
  SetupScreen(const ScreenContext& ctx, QWidget* parent);

  // "Generar nueva frase de 12 palabras": a new phrase in the phrase box,
  // with the advice to write it down.
  void generate_phrase();
  // "Guardar wallet" (also Enter in a one-line field): checks, seals and
  // saves, then opens the wallet. A refused phrase or password is shown in
  // an "Error" dialog and the screen stays, the focus in the field refused.
  void save_wallet();
  // The keyboard focus to the phrase box, the first field.
  void focus_first() override;

 private:
  // Asks for three words of the phrase m just generated, by position; true
  // when all match. A wrong word shows a short error; nothing is saved.
  bool backup_checked(std::string_view m);

  ScreenContext ctx_;
  QPlainTextEdit* phrase_;
  QLineEdit *passphrase_, *password_, *repeat_;
  // True while the phrase box holds a phrase "Generar" made, untouched.
  bool generated_ = false;
};

}  // namespace gui
