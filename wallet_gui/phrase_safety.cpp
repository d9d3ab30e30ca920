// Keeping the phrase safe in the window: the backup check at setup, the
// phrase shown again behind the password, the password change, and the lock
// that follows a window left alone. The session checks, seals and opens; the
// secret dialogs go through the Dialogs seam.
#include <exception>

#include <QDialog>

#include "wallet_core/backup_quiz.h"
#include "wallet_core/errors.h"
#include "wallet_gui/app.h"
#include "wallet_gui/idle_lock.h"

namespace gui {

bool App::backup_checked(std::string_view m) {
  const std::vector<std::size_t> positions = wallet::quiz_positions(wallet::word_count(m));
  std::optional<std::vector<wallet::SecureString>> answers = dialogs_->backup_words(this, positions);
  if (!answers) return false;
  if (!wallet::quiz_passes(m, positions, *answers)) {
    dialogs_->error(this, QStringLiteral("Error"),
                    QStringLiteral("Alguna palabra no coincide con tu frase. Revisa lo que apuntaste y "
                                   "vuelve a intentarlo."));
    return false;
  }
  return true;
}

void App::show_phrase() {
  if (!session_.is_open()) return;
  // Asked again although the wallet is open: whoever finds the window
  // unlocked must not walk away with the phrase.
  std::optional<wallet::SecureString> pw =
      dialogs_->password(this, QStringLiteral("Mostrar frase semilla"),
                         QStringLiteral("Escribe tu contraseña para ver la frase semilla:"));
  if (!pw) return;
  wallet::WalletSecret secret;
  try {
    secret = session_.read_secret(*pw);
  } catch (const wallet::ValueError& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  dialogs_->show_phrase(this, secret);
}  // secret and pw wipe themselves here

void App::change_password() {
  if (!session_.is_open()) return;
  std::optional<PasswordChange> c = dialogs_->password_change(this);
  if (!c) return;
  try {
    session_.change_password(c->current, c->fresh, c->repeat);
  } catch (const wallet::ValueError& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    // The user must know the old password still holds.
    dialogs_->error(this, QStringLiteral("Error"),
                    QStringLiteral("No se pudo guardar la wallet con la nueva contraseña; sigue valiendo "
                                   "la anterior.\n") +
                        QString::fromUtf8(e.what()));
    return;
  }
  dialogs_->info(this, QStringLiteral("Contraseña cambiada"),
                 QStringLiteral("Desde ahora la wallet se abre con la nueva contraseña."));
}

void App::set_idle_lock_after(std::chrono::milliseconds after) { idle_->set_after(after); }

void App::idle_lock() {
  if (!session_.is_open()) {
    // Kept running, so that a wallet opened later without input to the
    // window still locks in time.
    idle_->reset();
    return;
  }
  // A dialog still open over the window (the phrase shown, a password being
  // typed) closes first and drops what it holds.
  for (QDialog* d : findChildren<QDialog*>())
    if (d->isVisible()) d->reject();
  lock();
}

}  // namespace gui
