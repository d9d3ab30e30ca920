#include "wallet_gui/send_panel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "wallet_core/errors.h"
#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/format.h"
#include "wallet_gui/payment_link_entry.h"
#include "wallet_gui/widgets.h"

namespace gui {

SendPanel::SendPanel(const ScreenContext& ctx, QObject* links, QWidget* parent) : QWidget(parent), ctx_(ctx), links_(links) {
  QBoxLayout* col = tight_column(this);
  to_ = entry("to", this);
  add_padded(col, field_label(QStringLiteral("&Dirección destino:"), to_, this), 0, 0, Qt::AlignLeft);
  to_->setAccessibleDescription(QStringLiteral("Una dirección de Bitcoin o un enlace de pago bitcoin:"));
  add_padded(col, to_, 0, 0);
  amt_ = entry("amt", this);
  add_padded(col, field_label(QStringLiteral("&Importe (BTC):"), amt_, this), 0, 0, Qt::AlignLeft);
  add_padded(col, amt_, 0, 0);
  link_ = new PaymentLinkEntry(to_, amt_, ctx_.dialogs_ptr(), ctx_.window());
  all_ = new QCheckBox(QStringLiteral("Enviar todo el saldo"), this);
  all_->setObjectName(QStringLiteral("all"));
  all_->setAccessibleDescription(
      QStringLiteral("Envía todas las monedas no congeladas menos la comisión; el importe no se tiene en cuenta"));
  add_padded(col, all_, 0, 0, Qt::AlignLeft);
  concept_ = entry("concept", this);
  add_padded(col, field_label(QStringLiteral("C&oncepto (opcional):"), concept_, this), 0, 0, Qt::AlignLeft);
  concept_->setMaxLength(static_cast<int>(wallet::MAX_LABEL));
  concept_->setPlaceholderText(QStringLiteral("Etiqueta del pago en «Movimientos»"));
  concept_->setAccessibleDescription(concept_->placeholderText());
  add_padded(col, concept_, 0, 0);
  fee_ = new QComboBox(this);
  fee_->setObjectName(QStringLiteral("fee"));
  fee_->setEditable(true);
  // What the user types stays exactly as typed: no completion from the
  // choices, and Return does not add it to them.
  fee_->setInsertPolicy(QComboBox::NoInsert);
  fee_->setCompleter(nullptr);
  add_padded(col, field_label(QStringLiteral("Co&misión (sat/vB):"), fee_, this), 0, 0, Qt::AlignLeft);
  fee_->lineEdit()->setAccessibleName(fee_->accessibleName());
  fee_->setAccessibleDescription(
      QStringLiteral("Elige una de las comisiones propuestas con las flechas o escribe otra en sat/vB"));
  add_padded(col, fee_, 0, 0);
  // Its line keeps its place when empty or hidden: the button below never
  // moves as coins are chosen.
  chosen_ = text_label(QString(), this);
  chosen_->setObjectName(QStringLiteral("chosenCoins"));
  chosen_->setMinimumHeight(chosen_->fontMetrics().height());
  QSizePolicy keep = chosen_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  chosen_->setSizePolicy(keep);
  chosen_->hide();
  add_padded(col, chosen_, 6, 0, Qt::AlignHCenter);
  send_ = button("Revisar, firmar y enviar", "send", this);
  send_->setAccessibleDescription(
      QStringLiteral("Prepara y firma el pago y te pide confirmarlo antes de enviarlo. Intro en cualquier campo "
                     "hace lo mismo"));
  add_padded(col, send_, 8, 8, Qt::AlignHCenter);
  col->addStretch(1);

  on_click(send_, links, [this] { send(); });
  // Enter in a field of the form is the form's button. The fee box, not its
  // line: the box has the focus and hands keys to its line directly, past
  // any filter on the line.
  for (QWidget* w : std::initializer_list<QWidget*>{amt_, all_, concept_, fee_}) on_return(w, links, [this] { send(); });
  // In the destination, a link is read first as leaving the entry reads it:
  // a refused one is said once, and nothing is sent.
  on_return(to_, links, [this] {
    if (link_->read_as_left()) send();
  });
  send_->setEnabled(!ctx_.road().busy());
  QObject::connect(&ctx_.road(), &RoadDriver::busy_changed, links, [this](bool on) { send_->setEnabled(!on); });
}

void SendPanel::send() {
  if (ctx_.road().busy()) return;  // a payment under way
  wallet::Session& session = ctx_.session();
  // Before any refresh nothing happens; a link the wallet refused says why
  // again rather than failing as an address.
  if (!session.state() || !session.is_open()) return;
  if (!link_->ready_to_send()) {
    to_->setFocus(Qt::OtherFocusReason);
    return;
  }

  // The form as the user reads it: blanks of any kind trimmed, and the fee
  // box's first word, split at any white space: for a chosen entry the
  // number in front of the parenthesis.
  wallet::PaymentForm form;
  form.to = to_->text().trimmed().toStdString();
  form.all = all_->isChecked();
  if (!form.all) form.amount = amt_->text().trimmed().toStdString();
  form.fee = fee_->currentText().simplified().section(QLatin1Char(' '), 0, 0).toStdString();
  form.label = concept_->text().toStdString();

  std::unique_ptr<wallet::Trip> trip;
  try {
    trip = ctx_.road().road().plan_payment(form);
  } catch (const wallet::FieldError& e) {
    ctx_.fail(e.what());
    focus_field(e.field);
    return;
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
    return;
  } catch (...) {
    ctx_.fail("fallo desconocido");
    return;
  }
  if (!trip) return;  // no refresh has completed yet
  // A screen taken away meanwhile ends the payment; its result is dropped.
  ctx_.road().drive(std::move(trip), links_);
}

void SendPanel::set_fee_choices(const std::vector<std::string>& choices, bool keep) {
  const QString typed = fee_->currentText();
  const int chosen = fee_->findText(typed);
  fee_->clear();
  for (const std::string& c : choices) fee_->addItem(QString::fromStdString(c));
  if (keep && chosen >= 0 && chosen < fee_->count())
    fee_->setCurrentIndex(chosen);  // the same choice, with today's number
  else if (keep && !typed.isEmpty())
    fee_->setEditText(typed);
  else
    fee_->setCurrentIndex(1);
}

void SendPanel::focus_field(wallet::Field f) {
  QWidget* w = f == wallet::Field::destination ? static_cast<QWidget*>(to_)
               : f == wallet::Field::fee       ? static_cast<QWidget*>(fee_)
                                               : amt_;
  // Send-all reads no amount: what is wrong is the balance it would send.
  if (f == wallet::Field::amount && all_->isChecked()) w = all_;
  w->setFocus(Qt::OtherFocusReason);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
}

void SendPanel::show_chosen() {
  const std::size_t n = ctx_.session().chosen_coins().size();
  chosen_->setText(QString::fromStdString(chosen_text(n)));
  chosen_->setVisible(n > 0);
}

void SendPanel::clear_concept() { concept_->clear(); }

}  // namespace gui
