// The "Monedas" tab: the wallet's coins newest first, ticked to pay from
// exactly those, frozen and thawed, labelled; possible tracking deposits are
// marked with a line that says why. The session decides all of it; the tab
// shows it and passes the user's choices on.
#include <algorithm>

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "wallet_gui/app.h"
#include "wallet_gui/format.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

enum Column { kUse, kAddress, kValue, kConfirmed, kState, kLabel, kColumns };

QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

QWidget* App::coins_tab() {
  auto* tab = new QWidget;
  QBoxLayout* col = tight_column(tab);
  coins_tree = new QTreeWidget(tab);
  coins_tree->setObjectName(QStringLiteral("coins"));
  coins_tree->setColumnCount(kColumns);
  coins_tree->setHeaderLabels({QStringLiteral("Usar"), QStringLiteral("Dirección"), QStringLiteral("BTC"),
                               QStringLiteral("Confirmada"), QStringLiteral("Estado"), QStringLiteral("Etiqueta")});
  const char* ids[] = {"u", "a", "v", "c", "s", "l"};
  // The label takes what the others leave of the window's width; addresses
  // are cut in the middle, whole in their tooltip.
  const int widths[] = {42, 205, 90, 80, 115};
  for (int c = 0; c < kColumns; ++c) {
    coins_tree->headerItem()->setData(c, Qt::UserRole, QString::fromLatin1(ids[c]));
    if (c < kLabel) coins_tree->setColumnWidth(c, widths[c]);
  }
  coins_tree->headerItem()->setToolTip(kUse, QStringLiteral("Marca monedas para pagar solo con ellas"));
  coins_tree->header()->setStretchLastSection(true);
  coins_tree->setTextElideMode(Qt::ElideMiddle);
  coins_tree->setRootIsDecorated(false);
  coins_tree->setItemsExpandable(false);
  coins_tree->setIndentation(0);
  coins_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  col->addWidget(coins_tree, 1);

  tracking_note =
      text_label(QStringLiteral("⚠ Posible rastreo: 1 000 sat o menos en una dirección ya usada. Congélalos para no "
                                "gastarlos con otras."),
                 tab);
  tracking_note->setObjectName(QStringLiteral("trackingNote"));
  tracking_note->setWordWrap(true);
  tracking_note->hide();
  add_padded(col, tracking_note, 4, 0);
  col->addWidget(coin_buttons(tab));

  // Through the screen's links: the list emits as it dies, when the window
  // may already be half gone.
  QObject::connect(coins_tree, &QTreeWidget::itemChanged, screen_links_.get(),
                   [this](QTreeWidgetItem* item, int column) {
                     if (column != kUse) return;
                     const std::optional<wallet::Outpoint> op =
                         wallet::Outpoint::from_text(item->data(kUse, Qt::UserRole).toString().toStdString());
                     if (!op) return;
                     session_.choose(*op, item->checkState(kUse) == Qt::Checked);
                     show_chosen();
                   });
  QObject::connect(coins_tree, &QTreeWidget::itemSelectionChanged, screen_links_.get(),
                   [this] { update_coin_buttons(); });
  return tab;
}

QWidget* App::coin_buttons(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 4, 0, 4);
  freeze_button = button("Congelar", "freezeButton", row);
  freeze_button->setToolTip(QStringLiteral("No gastar estas monedas en ningún pago"));
  unfreeze_button = button("Descongelar", "unfreezeButton", row);
  label_coin_button = button("Etiquetar…", "labelCoinButton", row);
  box->addWidget(freeze_button);
  box->addWidget(unfreeze_button);
  box->addWidget(label_coin_button);
  box->addStretch(1);
  on_click(freeze_button, [this] { freeze_coins(true); });
  on_click(unfreeze_button, [this] { freeze_coins(false); });
  on_click(label_coin_button, [this] { label_coin(); });
  update_coin_buttons();
  return row;
}

void App::fill_coins() {
  if (!coins_tree) return;
  // The rows are made afresh; the coins selected stay selected.
  const std::vector<wallet::Outpoint> selected = selected_coins();
  const QSignalBlocker quiet(coins_tree);
  coins_tree->clear();
  bool tracking = false;
  for (const wallet::CoinRow& r : session_.coins()) {
    auto* item = new QTreeWidgetItem(coins_tree);
    item->setData(kUse, Qt::UserRole, QString::fromStdString(r.outpoint.text()));
    // A frozen coin cannot be ticked: it is thawed first.
    if (r.frozen)
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    else
      item->setCheckState(kUse, r.chosen ? Qt::Checked : Qt::Unchecked);
    item->setText(kAddress, QString::fromStdString(r.address));
    item->setToolTip(kAddress, QString::fromStdString(r.address + "\n" + r.outpoint.text()));
    item->setText(kValue, QString::fromStdString(wallet::btc(r.coin.value)));
    item->setTextAlignment(kValue, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kConfirmed, r.coin.confirmed ? QStringLiteral("sí") : QStringLiteral("no"));
    item->setText(kState, QString::fromStdString(coin_state_text(r)));
    if (r.tracking)
      item->setToolTip(kState, QStringLiteral("Moneda de 1 000 sat o menos llegada a una dirección que ya había "
                                              "recibido un pago: puede servir para seguir tus pagos."));
    item->setText(kLabel, QString::fromStdString(r.label));
    item->setToolTip(kLabel, QString::fromStdString(r.label));
    if (r.address_label) {
      QFont f = item->font(kLabel);
      f.setItalic(true);
      item->setFont(kLabel, f);
      item->setToolTip(kLabel, QStringLiteral("Etiqueta de la dirección: ") + QString::fromStdString(r.label));
    }
    tracking = tracking || (r.tracking && !r.frozen);
    if (std::find(selected.begin(), selected.end(), r.outpoint) != selected.end()) item->setSelected(true);
  }
  tracking_note->setVisible(tracking);
  update_coin_buttons();
}

void App::show_chosen() {
  if (!chosen_line) return;
  const std::size_t n = session_.chosen_coins().size();
  chosen_line->setText(QString::fromStdString(chosen_text(n)));
  chosen_line->setVisible(n > 0);
}

std::vector<wallet::Outpoint> App::selected_coins() const {
  std::vector<wallet::Outpoint> out;
  if (!coins_tree) return out;
  for (QTreeWidgetItem* item : coins_tree->selectedItems())
    if (const std::optional<wallet::Outpoint> op =
            wallet::Outpoint::from_text(item->data(kUse, Qt::UserRole).toString().toStdString()))
      out.push_back(*op);
  return out;
}

void App::update_coin_buttons() {
  if (!freeze_button) return;
  const std::vector<wallet::Outpoint> coins = selected_coins();
  bool any_frozen = false, any_thawed = false;
  for (const wallet::Outpoint& c : coins) (session_.labels().frozen(c) ? any_frozen : any_thawed) = true;
  freeze_button->setEnabled(any_thawed);
  unfreeze_button->setEnabled(any_frozen);
  label_coin_button->setEnabled(coins.size() == 1);
}

void App::freeze_coins(bool frozen) {
  const std::vector<wallet::Outpoint> coins = selected_coins();
  if (coins.empty()) return;
  try {
    for (const wallet::Outpoint& c : coins) session_.freeze(c, frozen);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
  }
  show_labels_and_coins();
}

void App::label_coin() {
  const std::vector<wallet::Outpoint> coins = selected_coins();
  if (coins.size() != 1) return;
  const std::optional<std::string> text =
      ask_label(QStringLiteral("Etiqueta de la moneda"), session_.labels().output(coins.front()));
  if (!text) return;
  try {
    session_.label_coin(coins.front(), *text);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  show_labels_and_coins();
}

}  // namespace gui
