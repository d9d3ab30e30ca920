// The wallet screen: balance, receive address with its QR code, the send form
// and the history (the coins tab is coins_tab.cpp); refresh and its
// completion; lock, copy, new address and the explorer page of a history row.
#include <algorithm>

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "wallet_gui/app.h"
#include "wallet_gui/format.h"
#include "wallet_gui/payment_link_entry.h"
#include "wallet_gui/qr.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QLineEdit* entry(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

}  // namespace

QWidget* App::receive_tab(QPushButton*& copy, QPushButton*& next) {
  auto* tab = new QWidget;
  QBoxLayout* col = tight_column(tab);
  qr = new QLabel(tab);
  qr->setObjectName(QStringLiteral("qr"));
  add_padded(col, qr, 6, 6, Qt::AlignHCenter);

  addr = entry("addr", tab);
  addr->setAlignment(Qt::AlignCenter);
  // 64 characters of the entry's font, as wide as an entry sized in
  // characters, plus the frame and text margins.
  const QMargins tm = addr->textMargins();
  addr->setFixedWidth(addr->fontMetrics().horizontalAdvance(QString(64, QLatin1Char('0'))) + tm.left() + tm.right() +
                      8);
  add_padded(col, addr, 0, 0, Qt::AlignHCenter);

  auto* row = new QWidget(tab);
  auto* row_box = new QHBoxLayout(row);
  row_box->setContentsMargins(0, 0, 0, 0);
  row_box->setSpacing(0);
  copy = button("Copiar", "copy", row);
  next = button("Nueva dirección", "new_address", row);
  QPushButton* label = button("Etiquetar…", "labelAddressButton", row);
  label->setToolTip(QStringLiteral("Poner una etiqueta a esta dirección"));
  row_box->addWidget(copy);
  row_box->addWidget(next);
  row_box->addWidget(label);
  on_click(label, [this] { label_address(); });
  add_padded(col, row, 4, 4, Qt::AlignHCenter);
  // What the address is for, once labelled: shown here and in the history
  // of the payments it receives.
  recv_label = text_label(QString(), tab);
  recv_label->setObjectName(QStringLiteral("recvLabel"));
  recv_label->setAlignment(Qt::AlignHCenter);
  recv_label->setWordWrap(true);
  add_padded(col, recv_label, 0, 0);
  col->addStretch(1);
  return tab;
}

QWidget* App::send_tab(QPushButton*& send) {
  auto* tab = new QWidget;
  QBoxLayout* col = tight_column(tab);
  add_padded(col, text_label(QStringLiteral("Dirección destino:"), tab), 0, 0, Qt::AlignLeft);
  to = entry("to", tab);
  add_padded(col, to, 0, 0);
  add_padded(col, text_label(QStringLiteral("Importe (BTC):"), tab), 0, 0, Qt::AlignLeft);
  amt = entry("amt", tab);
  add_padded(col, amt, 0, 0);
  accept_payment_links(to, amt, dialogs_, this);
  all = new QCheckBox(QStringLiteral("Enviar todo el saldo"), tab);
  all->setObjectName(QStringLiteral("all"));
  add_padded(col, all, 0, 0, Qt::AlignLeft);
  add_padded(col, text_label(QStringLiteral("Concepto (opcional):"), tab), 0, 0, Qt::AlignLeft);
  concept_entry = entry("concept", tab);
  concept_entry->setMaxLength(static_cast<int>(wallet::MAX_LABEL));
  concept_entry->setPlaceholderText(QStringLiteral("Etiqueta del pago en «Movimientos»"));
  add_padded(col, concept_entry, 0, 0);
  add_padded(col, text_label(QStringLiteral("Comisión (sat/vB):"), tab), 0, 0, Qt::AlignLeft);
  fee = new QComboBox(tab);
  fee->setObjectName(QStringLiteral("fee"));
  fee->setEditable(true);
  // What the user types stays exactly as typed: no completion from the
  // choices, and Return does not add it to them.
  fee->setInsertPolicy(QComboBox::NoInsert);
  fee->setCompleter(nullptr);
  add_padded(col, fee, 0, 0);
  chosen_line = text_label(QString(), tab);
  chosen_line->setObjectName(QStringLiteral("chosenCoins"));
  chosen_line->hide();
  add_padded(col, chosen_line, 6, 0, Qt::AlignHCenter);
  send = button("Revisar, firmar y enviar", "send", tab);
  add_padded(col, send, 8, 8, Qt::AlignHCenter);
  col->addStretch(1);
  return tab;
}

QWidget* App::history_tab() {
  auto* tab = new QWidget;
  QBoxLayout* col = tight_column(tab);
  tree = new QTreeWidget(tab);
  tree->setObjectName(QStringLiteral("tree"));
  tree->setColumnCount(4);
  tree->setHeaderLabels(
      {QStringLiteral("Fecha"), QStringLiteral("TXID"), QStringLiteral("BTC"), QStringLiteral("Etiqueta")});
  // The label takes what the other three leave of the window's width; the
  // TXID is cut short (the explorer page shows it whole).
  const char* ids[] = {"f", "t", "d", "l"};
  const int widths[] = {125, 250, 105};
  for (int c = 0; c < 4; ++c) {
    tree->headerItem()->setData(c, Qt::UserRole, QString::fromLatin1(ids[c]));
    if (c < 3) tree->setColumnWidth(c, widths[c]);
  }
  tree->header()->setStretchLastSection(true);
  tree->setTextElideMode(Qt::ElideMiddle);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setIndentation(0);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  col->addWidget(tree, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  label_tx_button = button("Etiquetar…", "labelTxButton", tab);
  label_tx_button->setToolTip(QStringLiteral("Poner o cambiar la etiqueta del movimiento elegido"));
  on_click(label_tx_button, [this] { label_tx(); });
  row->addWidget(label_tx_button);
  row->addWidget(bump_row(tab), 1);
  QObject::connect(tree, &QTreeWidget::itemSelectionChanged, screen_links_.get(), [this] {
    if (label_tx_button && tree) label_tx_button->setEnabled(tree->selectedItems().size() == 1);
  });
  label_tx_button->setEnabled(false);
  col->addLayout(row);
  return tab;
}

void App::main_view() {
  clear();
  QWidget* p = new_page();
  QBoxLayout* col = tight_column(p);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  bal = text_label(QStringLiteral("Saldo: …"), p, 16, true);
  bal->setObjectName(QStringLiteral("bal"));
  top->addWidget(bal);
  top->addStretch(1);
  QPushButton* refresh_button = button("Actualizar", "refresh", p);
  QPushButton* lock_button = button("Bloquear", "lock", p);
  top->addWidget(refresh_button);
  top->addWidget(lock_button);
  top->addWidget(wallet_menu(p));
  // With the menu button the longest balance text no longer fits beside the
  // buttons at the window's width: its pending part wraps instead of the
  // window growing.
  bal->setWordWrap(true);
  col->addLayout(top);

  auto* tabs = new QTabWidget(p);
  tabs->setObjectName(QStringLiteral("tabs"));
  QPushButton *copy_button, *next_button, *send_button;
  tabs->addTab(receive_tab(copy_button, next_button), QStringLiteral("Recibir"));
  tabs->addTab(send_tab(send_button), QStringLiteral("Enviar"));
  tabs->addTab(history_tab(), QStringLiteral("Movimientos"));
  tabs->addTab(coins_tab(), QStringLiteral("Monedas"));
  tabs->setCurrentIndex(0);
  col->addSpacing(6);
  col->addWidget(tabs, 1);
  col->addSpacing(6);

  on_click(lock_button, [this] { lock(); });
  on_click(refresh_button, [this] { refresh(); });
  on_click(copy_button, [this] { copy(); });
  on_click(next_button, [this] { new_address(); });
  on_click(send_button, [this] { send(); });
  send_btn = send_button;
  send_btn->setEnabled(!paying_);
  on_double_click(tree->viewport(), [this] { open_tx(); });
  p->show();
}

void App::show_recv(std::uint32_t i) {
  const std::optional<std::string> a = session_.show_receive(i);
  if (!a || !addr) return;
  addr->setText(QString::fromStdString(*a));
  qr_img = qr_image("bitcoin:" + *a, 220);
  qr->setPixmap(QPixmap::fromImage(qr_img));
  show_recv_label();
}

void App::refresh() {
  // The task keeps its own reference to the account's public side: a lock
  // meanwhile does not end it, and leaves it no private key.
  std::optional<wallet::RefreshTask> task = session_.refresh_task();
  if (!task) return;
  show_recv(0);
  bg(std::move(*task), [this](const wallet::Snapshot& r) { done(r); });
}

void App::done(const wallet::Snapshot& result) {
  // A refresh older than one already shown changes nothing.
  if (!session_.apply(result)) return;
  // Locked meanwhile: the state is kept, the unlock screen is left alone.
  if (!bal) return;

  // Payments sent but not yet seen by the services count already.
  show_balance();
  fill_history();
  fill_coins();
  show_chosen();

  // Throws for a fee answer without the four numbers, before the box changes
  // and before the address moves on.
  const std::vector<std::string> choices = fee_choices(result.checked_fees());
  fee->clear();
  for (const std::string& c : choices) fee->addItem(QString::fromStdString(c));
  fee->setCurrentIndex(1);

  show_recv(result.state.next.at(wallet::RECEIVE));
}

void App::lock() {
  session_.lock();
  unlock_view();
}

void App::copy() {
  if (!addr) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(addr->text());
}

void App::new_address() {
  // An address past the limit would never be scanned: a payment to it would
  // not show, and a restore would not find it.
  if (session_.receive_index() >= session_.receive_limit()) {
    dialogs_->info(this, QStringLiteral("Nueva dirección"),
                   QStringLiteral("No hay más direcciones nuevas por ahora: la wallet solo vigila las 20 "
                                  "siguientes a la última usada. Usa esta; cuando reciba un pago podrás "
                                  "pedir otra."));
    return;
  }
  show_recv(session_.receive_index() + 1);
}

void App::open_tx() {
  if (!tree) return;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.isEmpty()) return;
  // The top-most selected row, whatever the order of selecting.
  QTreeWidgetItem* first = *std::min_element(selected.begin(), selected.end(), [this](auto* a, auto* b) {
    return tree->indexOfTopLevelItem(a) < tree->indexOfTopLevelItem(b);
  });
  const std::string url = session_.tx_page_url(first->text(1).toStdString());
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace gui
