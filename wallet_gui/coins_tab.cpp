/*
 * Lists the session's coins as rows and turns ticks and button presses into calls on the session.
 * Each row carries its coin's outpoint as text in the user data of the kUse column, and that text
 * is the way back from a row to a coin for the tick handler and for selected_coins. The
 * constructor makes no rows: they appear when the owner calls fill, which rebuilds them from the
 * session. After a change the tab does not refill itself but runs labelled_ or chosen_, leaving
 * the follow-up to the owner.
 */
#include "wallet_gui/coins_tab.h"

#include <algorithm>

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/dialogs.h"
#include "wallet_gui/format.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

// The header texts, ids and widths in the constructor are listed in this order and must move with
// it. kColumns is the count, and kLabel has to stay last, as it is the column that stretches.
enum Column { kUse, kAddress, kValue, kConfirmed, kState, kLabel, kColumns };

}  // namespace

CoinsTab::CoinsTab(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, std::function<void()> chosen,
                   QWidget* parent)
    : QWidget(parent), ctx_(ctx), labelled_(std::move(labelled)), chosen_(std::move(chosen)) {
  QWidget* tab = this;
  QBoxLayout* col = tight_column(tab);
  coins_ = new QTreeWidget(tab);
  coins_->setObjectName(QStringLiteral("coins"));
  coins_->setColumnCount(kColumns);
  coins_->setHeaderLabels({QStringLiteral("Usar"), QStringLiteral("Dirección"), QStringLiteral("BTC"),
                           QStringLiteral("Confirmada"), QStringLiteral("Estado"), QStringLiteral("Etiqueta")});
  const char* ids[] = {"u", "a", "v", "c", "s", "l"};
  // The label takes what the others leave of the window's width; addresses
  // are cut in the middle, whole in their tooltip.
  const int widths[] = {42, 205, 90, 80, 115};
  for (int c = 0; c < kColumns; ++c) {
    coins_->headerItem()->setData(c, Qt::UserRole, QString::fromLatin1(ids[c]));
    // widths has five entries, for kUse to kState; the test keeps index 5, the label column, from
    // reading past its end.
    if (c < kLabel) coins_->setColumnWidth(c, widths[c]);
  }
  coins_->headerItem()->setToolTip(kUse, QStringLiteral("Marca monedas para pagar solo con ellas"));
  coins_->header()->setStretchLastSection(true);
  coins_->setTextElideMode(Qt::ElideMiddle);
  coins_->setRootIsDecorated(false);
  coins_->setItemsExpandable(false);
  coins_->setIndentation(0);
  coins_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  speak_as(coins_, QStringLiteral("Monedas"),
           QStringLiteral("Flechas para elegir una moneda; Espacio la marca para pagar solo con las marcadas"));
  select_on_focus(coins_);
  col->addWidget(coins_, 1);

  tracking_note_ =
      text_label(QStringLiteral("⚠ Posible rastreo: 1 000 sat o menos en una dirección ya usada. Congélalos para no "
                                "gastarlos con otras."),
                 tab);
  tracking_note_->setObjectName(QStringLiteral("trackingNote"));
  tracking_note_->setWordWrap(true);
  // Its place is kept while hidden: the buttons under it never move.
  QSizePolicy keep = tracking_note_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  tracking_note_->setSizePolicy(keep);
  tracking_note_->hide();
  add_padded(col, tracking_note_, 4, 0);

  auto* row = new QWidget(tab);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 4, 0, 4);
  freeze_ = button("Congelar", "freezeButton", row);
  freeze_->setToolTip(QStringLiteral("No gastar estas monedas en ningún pago"));
  unfreeze_ = button("Descongelar", "unfreezeButton", row);
  label_ = button("Etiquetar…", "labelCoinButton", row);
  speak_as(label_, QStringLiteral("Etiquetar moneda"));
  unfreeze_->setAccessibleDescription(QStringLiteral("Vuelve a gastar estas monedas en los pagos"));
  box->addWidget(freeze_);
  box->addWidget(unfreeze_);
  box->addWidget(label_);
  box->addStretch(1);
  on_click(freeze_, links, [this] { freeze_selected(true); });
  on_click(unfreeze_, links, [this] { freeze_selected(false); });
  on_click(label_, links, [this] { label_coin(); });
  // With no rows there is no selection, so all three buttons start disabled.
  update_buttons();
  col->addWidget(row);

  // Through the screen's links: the list emits as it dies.
  QObject::connect(coins_, &QTreeWidget::itemChanged, links, [this](QTreeWidgetItem* item, int column) {
    // The signal comes for a change in any column, but the tick box is in kUse alone.
    if (column != kUse) return;
    const std::optional<wallet::Outpoint> op =
        wallet::Outpoint::from_text(item->data(kUse, Qt::UserRole).toString().toStdString());
    if (!op) return;
    ctx_.session().choose(*op, item->checkState(kUse) == Qt::Checked);
    chosen_();
  });
  QObject::connect(coins_, &QTreeWidget::itemSelectionChanged, links, [this] { update_buttons(); });
}

void CoinsTab::fill() {
  // The rows are made afresh; the coins selected stay selected.
  const std::vector<wallet::Outpoint> selected = selected_coins();
  // Filling a row changes its data, which would otherwise reach the itemChanged handler as if the
  // user had ticked the box, calling choose and chosen_ for each coin. The selection was read
  // before this point as outpoints, since clear() destroys the items themselves.
  const QSignalBlocker quiet(coins_);
  coins_->clear();
  bool tracking = false;
  for (const wallet::CoinRow& r : ctx_.session().coins()) {
    auto* item = new QTreeWidgetItem(coins_);
    // The key that the tick handler and selected_coins parse back; a row without it would be
    // ignored by both.
    item->setData(kUse, Qt::UserRole, QString::fromStdString(r.outpoint.text()));
    // A frozen coin cannot be ticked: it is thawed first. The box has no
    // text; a screen reader says what it is for.
    if (r.frozen) {
      // New items are checkable by default, so the flag is taken away. No check state is set
      // either, so the row shows no box.
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      item->setData(kUse, Qt::AccessibleTextRole, QStringLiteral("Congelada: no se puede marcar"));
    } else {
      item->setCheckState(kUse, r.chosen ? Qt::Checked : Qt::Unchecked);
      item->setData(kUse, Qt::AccessibleTextRole, QStringLiteral("Pagar con esta moneda"));
    }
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
    if (r.label.empty()) item->setData(kLabel, Qt::AccessibleTextRole, QStringLiteral("Sin etiqueta"));
    // An empty cell would give a screen reader nothing to say, so the empty state gets spoken
    // words without any visible text.
    if (item->text(kState).isEmpty()) item->setData(kState, Qt::AccessibleTextRole, QStringLiteral("Disponible"));
    // The label shown belongs to the address and not to this coin: italics set it apart, and the
    // tooltip set just above is replaced by one that says so.
    if (r.address_label) {
      QFont f = item->font(kLabel);
      f.setItalic(true);
      item->setFont(kLabel, f);
      item->setToolTip(kLabel, QStringLiteral("Etiqueta de la dirección: ") + QString::fromStdString(r.label));
    }
    // One unfrozen tracking coin is enough to show the note. Once all such coins are frozen the
    // note goes, though their rows keep the tooltip.
    tracking = tracking || (r.tracking && !r.frozen);
    // Matched by outpoint, as the old items are gone; a coin no longer in the session's list
    // simply drops out of the selection.
    if (std::find(selected.begin(), selected.end(), r.outpoint) != selected.end()) item->setSelected(true);
  }
  tracking_note_->setVisible(tracking);
  // The selection signal was blocked during the rebuild, so the buttons are brought up to date by
  // hand.
  update_buttons();
}

std::vector<wallet::Outpoint> CoinsTab::selected_coins() const {
  std::vector<wallet::Outpoint> out;
  for (QTreeWidgetItem* item : coins_->selectedItems())
    if (const std::optional<wallet::Outpoint> op =
            wallet::Outpoint::from_text(item->data(kUse, Qt::UserRole).toString().toStdString()))
      out.push_back(*op);
  return out;
}

void CoinsTab::update_buttons() {
  const std::vector<wallet::Outpoint> coins = selected_coins();
  bool any_frozen = false, any_thawed = false;
  // Each coin sets one of the two flags. With one frozen and one thawed coin selected both become
  // true, and both buttons are enabled.
  for (const wallet::Outpoint& c : coins) (ctx_.session().labels().frozen(c) ? any_frozen : any_thawed) = true;
  freeze_->setEnabled(any_thawed);
  unfreeze_->setEnabled(any_frozen);
  // A label is asked for one coin at a time; label_coin checks the same condition again.
  label_->setEnabled(coins.size() == 1);
}

void CoinsTab::freeze_selected(bool frozen) {
  const std::vector<wallet::Outpoint> coins = selected_coins();
  if (coins.empty()) return;
  try {
    // Coins are changed one by one, with no undo: if the second of three throws, the first call
    // has already gone through and the third is not tried.
    for (const wallet::Outpoint& c : coins) ctx_.session().freeze(c, frozen);
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
  }
  // Runs after a failure too, because some of the coins may have changed before it and the owner
  // has to hear of them.
  labelled_();
}

void CoinsTab::label_coin() {
  const std::vector<wallet::Outpoint> coins = selected_coins();
  if (coins.size() != 1) return;
  wallet::Session& session = ctx_.session();
  // The dialog is handed the label stored for the coin itself, not the address label that a row
  // may be showing in italics.
  const std::optional<std::string> text =
      ask_label(ctx_.dialogs(), ctx_.window(), QStringLiteral("Etiqueta de la moneda"), session.labels().output(coins.front()));
  // No value means there is nothing to store. An empty text is a value and is passed on to the
  // session.
  if (!text) return;
  try {
    session.label_coin(coins.front(), *text);
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
    // Only one coin is involved, so after a failure labelled_ is skipped, unlike in
    // freeze_selected.
    return;
  }
  labelled_();
}

}  // namespace gui
