// The send flow: read the form, have the session build and sign, confirm the
// exact figures, broadcast in the background, report the id and refresh
// later.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/format.h"

namespace gui {

void App::send() {
  if (!fee) return;  // not on the wallet screen

  // The form as the user reads it: blanks of any kind trimmed, and the fee
  // box's first word, split at any white space: for a chosen entry the
  // number in front of the parenthesis.
  wallet::PaymentForm form;
  form.to = to->text().trimmed().toStdString();
  form.all = all->isChecked();
  if (!form.all) form.amount = amt->text().trimmed().toStdString();
  form.fee = fee->currentText().simplified().section(QLatin1Char(' '), 0, 0).toStdString();

  std::optional<wallet::Payment> payment;
  try {
    payment = session_.prepare_payment(form);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    dialogs_->error(this, QStringLiteral("Error"), QStringLiteral("fallo desconocido"));
    return;
  }
  if (!payment) return;  // no refresh has completed yet

  const std::string text = confirm_text(payment->tx, payment->to);
  if (!dialogs_->question(this, QStringLiteral("Confirmar envío"), QString::fromStdString(text))) return;

  bg(session_.send_task(*payment), [this](const wallet::Txid& txid) {
    dialogs_->info(this, QStringLiteral("Enviada"), QStringLiteral("TXID:\n") + QString::fromStdString(txid.hex()));
    // Counted from the moment the dialog was closed; a lock meanwhile
    // turns the refresh into nothing.
    QTimer::singleShot(3000, this, [this] { guarded([this] { refresh(); }); });
  });
}

}  // namespace gui
