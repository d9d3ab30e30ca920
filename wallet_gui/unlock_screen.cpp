/*
 * Builds the password form and turns what is typed there into an open wallet. The button and
 * Return in the entry both end in unlock(), which has the session read the secret with that
 * password. A ValueError leaves the form up for another try; success moves the secret on to the
 * context's open().
 */
#include "wallet_gui/unlock_screen.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/widgets.h"

namespace gui {

UnlockScreen::UnlockScreen(const ScreenContext& ctx, QWidget* parent) : Screen(parent), ctx_(ctx) {
  QBoxLayout* col = tight_column(this);
  add_padded(col, text_label(QStringLiteral("Desbloquear wallet"), this, 14, true), 10, 10, Qt::AlignHCenter);
  password_ = entry("unlock_password", this, true);
  speak_as(password_, QStringLiteral("Contraseña"),
           QStringLiteral("La contraseña con la que se cifró la wallet en este equipo. Intro la abre."));
  add_padded(col, password_, 0, 0, Qt::AlignHCenter);
  auto* open_button = button("Abrir", "open", this);
  add_padded(col, open_button, 6, 6, Qt::AlignHCenter);
  col->addStretch(1);

  on_click(open_button, links(), [this] { unlock(); });
  on_return(password_, links(), [this] { unlock(); });
}

void UnlockScreen::focus_first() { password_->setFocus(Qt::OtherFocusReason); }

void UnlockScreen::unlock() {
  // Declared before the try because open() needs it after the handler, where a ValueError from
  // opening is not taken for a refused password.
  wallet::WalletSecret secret;
  try {
    secret = ctx_.session().read_secret(secure_text(password_->text()));
  } catch (const wallet::ValueError& e) {
    ctx_.fail(e.what());
    // Typed again from scratch, or corrected: the text kept, all selected.
    password_->setFocus(Qt::OtherFocusReason);
    password_->selectAll();
    return;
  }
  // Outside the guard: opening the account fails to standard error.
  ctx_.open(std::move(secret));
}

}  // namespace gui
