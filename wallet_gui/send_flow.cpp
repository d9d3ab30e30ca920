// The send flow: read the form and have the session plan the payment; check
// its coins against their previous transactions in the background; sign;
// confirm the exact figures and the rate; then the commit that payments and
// replacements share: broadcast in the background, and the session's sent()
// checks the answered id, records the payment and counts it as pending;
// report the id and refresh later. The send button stays disabled from the
// check to the broadcast's end, so that no second payment is planned from
// coins the first may spend.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "wallet_core/fee_notes.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/format.h"
#include "wallet_gui/task_outcome.h"

namespace gui {

void App::send() {
  if (!fee || paying_) return;  // not on the wallet screen, or a payment under way

  // The form as the user reads it: blanks of any kind trimmed, and the fee
  // box's first word, split at any white space: for a chosen entry the
  // number in front of the parenthesis.
  wallet::PaymentForm form;
  form.to = to->text().trimmed().toStdString();
  form.all = all->isChecked();
  if (!form.all) form.amount = amt->text().trimmed().toStdString();
  form.fee = fee->currentText().simplified().section(QLatin1Char(' '), 0, 0).toStdString();
  if (concept_entry) form.label = concept_entry->text().toStdString();

  std::optional<wallet::PaymentPlan> plan;
  try {
    plan = session_.plan_payment(form);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    dialogs_->error(this, QStringLiteral("Error"), QStringLiteral("fallo desconocido"));
    return;
  }
  if (!plan) return;  // no refresh has completed yet
  std::optional<wallet::CoinCheckTask> check = session_.check_task(*plan);
  if (!check) return;

  set_paying(true);
  bg(catching(std::move(*check)), [this](const Outcome<wallet::CheckedPlan>& r) {
    if (!r.value) {
      set_paying(false);
      dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(r.failure));
      return;
    }
    confirm_and_send(*r.value);
  });
}

void App::confirm_and_send(const wallet::CheckedPlan& checked) {
  std::optional<wallet::Payment> payment;
  try {
    payment = session_.sign_payment(checked);
  } catch (const std::exception& e) {
    set_paying(false);
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  if (!payment) {  // locked while the coins were checked
    set_paying(false);
    return;
  }

  const std::optional<wallet::FeeEstimates>& fees = session_.fees();
  const wallet::FeeNotes notes =
      wallet::fee_notes(payment->tx, payment->rate, fees ? std::optional<double>(fees->fast) : std::nullopt);
  const std::string text = confirm_text(payment->tx, payment->to, notes);
  if (!dialogs_->question(this, QStringLiteral("Confirmar envío"), QString::fromStdString(text))) {
    set_paying(false);
    return;
  }

  commit(*payment, true);
}

void App::commit(const wallet::Payment& payment, bool from_send_form) {
  set_paying(true);
  bg(session_.send_task(payment), [this, from_send_form](const wallet::SendOutcome& o) {
    set_paying(false);
    std::optional<wallet::Sent> sent;
    try {
      sent = session_.sent(o);  // ends the sending state whatever the outcome
    } catch (const std::exception& e) {
      dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
      return;
    }
    // The coins it spent leave the balance and the coin list at once; its
    // concept has labelled it and is not for the next payment.
    if (concept_entry && from_send_form) concept_entry->clear();
    show_labels_and_coins();
    QString text = QStringLiteral("TXID:\n") + QString::fromStdString(sent->txid.hex());
    if (!sent->note.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(sent->note);
    dialogs_->info(this, QStringLiteral("Enviada"), text);
    // Counted from the moment the dialog was closed; a lock meanwhile
    // turns the refresh into nothing.
    QTimer::singleShot(3000, this, [this] { guarded([this] { refresh(); }); });
  });
}

void App::set_paying(bool on) {
  paying_ = on;
  if (send_btn) send_btn->setEnabled(!on);
}

}  // namespace gui
