#include "wallet_gui/unlock_screen.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "wallet_gui/app.h"
#include "wallet_gui/widgets.h"

namespace gui {

UnlockScreen::UnlockScreen(App& app, QWidget* parent) : Screen(parent), app_(app) {
  QBoxLayout* col = tight_column(this);
  add_padded(col, text_label(QStringLiteral("Desbloquear wallet"), this, 14, true), 10, 10, Qt::AlignHCenter);
  password_ = entry("unlock_password", this, true);
  add_padded(col, password_, 0, 0, Qt::AlignHCenter);
  auto* open_button = new QPushButton(QStringLiteral("Abrir"), this);
  open_button->setObjectName(QStringLiteral("open"));
  add_padded(col, open_button, 6, 6, Qt::AlignHCenter);
  col->addStretch(1);

  on_click(open_button, links(), [this] { unlock(); });
  on_return(password_, links(), [this] { unlock(); });
}

void UnlockScreen::focus_password() { password_->setFocus(Qt::OtherFocusReason); }

void UnlockScreen::unlock() {
  wallet::WalletSecret secret;
  try {
    secret = app_.session().read_secret(secure_text(password_->text()));
  } catch (const wallet::ValueError& e) {
    app_.dialogs().error(&app_, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  // Outside the guard: opening the account fails to standard error.
  app_.open(std::move(secret));
}

}  // namespace gui
