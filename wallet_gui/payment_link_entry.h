// "Dirección destino" taking BIP-21 payment links ("bitcoin:<address>?
// amount=…"): the link becomes its address, and its amount fills "Importe
// (BTC)". Interface thread only.
#pragma once

#include <memory>

#include "wallet_gui/dialogs.h"

class QLineEdit;
class QWidget;

namespace gui {

// From now on, a link pasted or dropped into `to` is read at once, and one
// typed there is read when the entry is left (Return or the focus moving
// on). A readable link replaces the entry's text with its address and, when
// it names one, puts its amount into `amount` (BTC, 8 decimals). A link the
// wallet cannot pay is refused with the parser's message in an "Error"
// dialog over parent and left as typed; the same text is not refused twice
// in a row. Plain addresses are left alone. The watch lives as long as `to`.
void accept_payment_links(QLineEdit* to, QLineEdit* amount, std::shared_ptr<Dialogs> dialogs, QWidget* parent);

}  // namespace gui
