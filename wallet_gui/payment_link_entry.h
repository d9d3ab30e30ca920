// "Dirección destino" taking BIP-21 payment links ("bitcoin:<address>?
// amount=…"): the link becomes its address, and its amount fills "Importe
// (BTC)". Interface thread only.
#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "wallet_gui/dialogs.h"

class QLineEdit;
class QWidget;

namespace gui {

// From construction on, a link pasted or dropped into `to` is read at once,
// and one typed there is read when the entry is left (Return or the focus
// moving on). A readable link replaces the entry's text with its address
// and, when it names one, puts its amount into `amount` (BTC, 8 decimals). A
// link the wallet cannot pay is refused with the parser's message in an
// "Error" dialog over parent and left as typed; while it is being edited the
// same text is not refused twice in a row. Plain addresses are left alone.
// A child of `to`: the watch lives as long as the entry.
class PaymentLinkEntry final : public QObject {
 public:
  PaymentLinkEntry(QLineEdit* to, QLineEdit* amount, std::shared_ptr<Dialogs> dialogs, QWidget* parent);

  // Before a payment is planned from the entry: a link still there is read
  // as leaving the entry would, and one the wallet cannot pay is refused
  // again with its own reason, whatever was said before. False when the
  // entry holds such a link; nothing is then to be sent.
  bool ready_to_send();
  // The entry read as leaving it reads it (a refusal said once, not again
  // while the user corrects it); false when it holds a refused link.
  bool read_as_left() { return read(false); }

 private:
  // False when the entry holds a link that was refused.
  bool read(bool say_again);

  QLineEdit* to_;
  QPointer<QLineEdit> amount_;
  std::shared_ptr<Dialogs> dialogs_;
  QPointer<QWidget> parent_;
  qsizetype length_ = 0;
  QString refused_;
};

}  // namespace gui
