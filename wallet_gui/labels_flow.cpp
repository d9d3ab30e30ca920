// Labels from the window: asking for one for the history row, the receive
// address or the coin selected, and showing them where they belong (history,
// receive tab, balance line). The session keeps and saves them.
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "wallet_gui/app.h"
#include "wallet_gui/format.h"

namespace gui {

std::optional<std::string> App::ask_label(const QString& title, const std::string& current) {
  const std::optional<QString> text =
      dialogs_->text(this, title, QStringLiteral("Etiqueta (hasta 255 caracteres; vacía para quitarla):"),
                     QString::fromStdString(current));
  if (!text) return std::nullopt;
  return text->toStdString();
}

void App::label_tx() {
  if (!tree) return;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.size() != 1) return;
  const std::optional<wallet::Txid> txid = wallet::Txid::from_hex(selected.front()->text(1).toStdString());
  if (!txid) return;
  const std::optional<std::string> text =
      ask_label(QStringLiteral("Etiqueta del movimiento"), session_.labels().tx(*txid));
  if (!text) return;
  try {
    session_.label_tx(*txid, *text);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  show_labels_and_coins();
}

void App::label_address() {
  // The address the QR code shows, whatever the entry holds.
  if (!acc()) return;
  const std::string address = acc()->address(0, recv());
  const std::optional<std::string> text =
      ask_label(QStringLiteral("Etiqueta de la dirección"), session_.labels().addr(address));
  if (!text) return;
  try {
    session_.label_address(address, *text);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  show_labels_and_coins();
}

void App::show_recv_label() {
  if (!recv_label || !acc()) return;
  const std::string label = session_.labels().addr(acc()->address(0, recv()));
  recv_label->setText(label.empty() ? QString() : QStringLiteral("Etiqueta: ") + QString::fromStdString(label));
}

void App::show_balance() {
  if (bal && session_.state()) bal->setText(QString::fromStdString(balance_text(session_.balance())));
}

void App::fill_history(bool keep_selection) {
  if (!tree || !session_.state()) return;
  QString selected;
  if (const QList<QTreeWidgetItem*> s = tree->selectedItems(); keep_selection && s.size() == 1)
    selected = s.front()->text(1);
  tree->clear();
  for (const wallet::HistoryEntry& h : session_.state()->txs) {
    const wallet::Session::HistoryLabel label = session_.history_label(h);
    auto* item = new QTreeWidgetItem(
        tree, {QString::fromStdString(date_text(h.time)), QString::fromStdString(h.txid.hex()),
               QString::fromStdString(wallet::signed_btc(h.delta)), QString::fromStdString(label.text)});
    item->setToolTip(3, QString::fromStdString(label.text));
    if (label.from_address) {
      // Not the payment's own: the address it went to says what it was for.
      QFont f = item->font(3);
      f.setItalic(true);
      item->setFont(3, f);
      item->setToolTip(3, QStringLiteral("Etiqueta de la dirección: ") + QString::fromStdString(label.text));
    }
    if (!selected.isEmpty() && item->text(1) == selected) item->setSelected(true);
  }
}

void App::show_labels_and_coins() {
  show_balance();
  // Only labels changed: the row just labelled stays selected.
  fill_history(true);
  fill_coins();
  show_chosen();
  show_recv_label();
}

}  // namespace gui
