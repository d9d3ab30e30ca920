/*
 * Builds the receive tab and draws the address, its QR code and its label from the receive index,
 * which the session holds and not this panel. A move to another index goes through show_index,
 * which has the session take the index first and then redraws the three. Copying reads the entry's
 * text, while labelling derives the address again from the session, so an edited entry changes
 * what is copied but not what is labelled.
 */
#include "wallet_gui/receive_panel.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/qr.h"
#include "wallet_gui/widgets.h"

namespace gui {

// Puts no address on the tab: the picture and the label line stay empty until show_index runs.
ReceivePanel::ReceivePanel(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent)
    : QWidget(parent), ctx_(ctx), labelled_(std::move(labelled)) {
  QBoxLayout* col = tight_column(this);
  qr_ = new QLabel(this);
  qr_->setObjectName(QStringLiteral("qr"));
  add_padded(col, qr_, 6, 6, Qt::AlignHCenter);

  addr_ = entry("addr", this);
  addr_->setAlignment(Qt::AlignCenter);
  speak_as(addr_, QStringLiteral("Dirección para recibir"),
           QStringLiteral("La dirección que el código QR muestra; «Copiar» la lleva al portapapeles"));
  // 64 characters of the entry's font, as wide as an entry sized in
  // characters, plus the frame and text margins.
  const QMargins tm = addr_->textMargins();
  addr_->setFixedWidth(addr_->fontMetrics().horizontalAdvance(QString(64, QLatin1Char('0'))) + tm.left() + tm.right() +
                       8);
  add_padded(col, addr_, 0, 0, Qt::AlignHCenter);

  auto* row = new QWidget(this);
  auto* row_box = new QHBoxLayout(row);
  row_box->setContentsMargins(0, 0, 0, 0);
  row_box->setSpacing(0);
  QPushButton* copy = button("Copiar", "copy", row);
  QPushButton* next = button("Nueva dirección", "new_address", row);
  QPushButton* label = button("Etiquetar…", "labelAddressButton", row);
  label->setToolTip(QStringLiteral("Poner una etiqueta a esta dirección"));
  speak_as(label, QStringLiteral("Etiquetar dirección"));
  copy->setAccessibleDescription(QStringLiteral("Copia la dirección al portapapeles"));
  next->setAccessibleDescription(QStringLiteral("Muestra una dirección sin usar, con su código QR"));
  row_box->addWidget(copy);
  row_box->addWidget(next);
  row_box->addWidget(label);
  on_click(copy, links, [this] { copy_address(); });
  on_click(next, links, [this] { next_address(); });
  on_click(label, links, [this] { label_address(); });
  add_padded(col, row, 4, 4, Qt::AlignHCenter);
  // What the address is for, once labelled: shown here and in the history
  // of the payments it receives.
  label_ = text_label(QString(), this);
  label_->setObjectName(QStringLiteral("recvLabel"));
  label_->setAlignment(Qt::AlignHCenter);
  label_->setWordWrap(true);
  add_padded(col, label_, 0, 0);
  col->addStretch(1);
}

void ReceivePanel::show_index(std::uint32_t i) {
  const std::optional<std::string> a = ctx_.session().show_receive(i);
  // Without an address from the session nothing is redrawn, so what is on screen still belongs
  // together.
  if (!a) return;
  addr_->setText(QString::fromStdString(*a));
  // The code carries the address as a "bitcoin:" link, while the entry shows it bare.
  qr_img_ = qr_image("bitcoin:" + *a, 220);
  qr_->setPixmap(QPixmap::fromImage(qr_img_));
  // What the picture says, for whoever cannot see it.
  qr_->setAccessibleName(QStringLiteral("Código QR de la dirección ") + QString::fromStdString(*a));
  // Comes after show_receive: show_label finds the address by the session's index, not by the text
  // set above.
  show_label();
}

void ReceivePanel::show_label() {
  const wallet::Session& s = ctx_.session();
  if (!s.account()) return;
  const std::string label = s.labels().addr(s.account()->address(0, s.receive_index()));
  // An address without a label empties the line, so the label of the one shown before does not
  // stay under it.
  label_->setText(label.empty() ? QString() : QStringLiteral("Etiqueta: ") + QString::fromStdString(label));
}

void ReceivePanel::copy_address() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(addr_->text());
}

void ReceivePanel::next_address() {
  const wallet::Session& s = ctx_.session();
  // An address past the limit would never be scanned: a payment to it would
  // not show, and a restore would not find it.
  if (s.receive_index() >= s.receive_limit()) {
    ctx_.dialogs().info(ctx_.window(), QStringLiteral("Nueva dirección"),
                        QStringLiteral("No hay más direcciones nuevas por ahora: la wallet solo vigila las 20 "
                                       "siguientes a la última usada. Usa esta; cuando reciba un pago podrás "
                                       "pedir otra."));
    return;
  }
  // The limit itself can still be shown: with a limit of 25, index 24 moves on to 25, and at 25
  // the message above appears instead.
  show_index(s.receive_index() + 1);
}

void ReceivePanel::label_address() {
  wallet::Session& s = ctx_.session();
  // The address the QR code shows, whatever the entry holds.
  if (!s.account()) return;
  // Taken before the dialog opens and used again after it, so the label goes to the address the
  // question was about.
  const std::string address = s.account()->address(0, s.receive_index());
  const std::optional<std::string> text =
      ask_label(ctx_.dialogs(), ctx_.window(), QStringLiteral("Etiqueta de la dirección"), s.labels().addr(address));
  // An empty text is still an answer and goes on to the session; only no answer at all ends here.
  if (!text) return;
  try {
    s.label_address(address, *text);
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
    return;
  }
  // Reached only when the session took the label. The line under the address is not redrawn here;
  // it changes when show_label next runs.
  labelled_();
}

}  // namespace gui
