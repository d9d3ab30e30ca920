/*
 * Shows the wallet's movements as a flat list and acts on the selected ones: opening a payment's
 * page in the explorer, labelling it, or replacing it through the FeeBumpPanel placed below. fill
 * rebuilds the rows from the session's state, and the actions read the txid back from column 1, so
 * that column ties a row to its payment. Labelling ends by calling the function given to the
 * constructor, which lets the owner react to the change.
 */
#include "wallet_gui/history_panel.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QUrl>

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/fee_bump_panel.h"
#include "wallet_gui/format.h"
#include "wallet_gui/widgets.h"

namespace gui {

// labelled must hold something callable, as label_tx calls it without a test. links is the context
// of the connections made here and is passed on to the FeeBumpPanel.
HistoryPanel::HistoryPanel(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent)
    : QWidget(parent), ctx_(ctx), labelled_(std::move(labelled)) {
  QBoxLayout* col = tight_column(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tree"));
  tree_->setColumnCount(4);
  tree_->setHeaderLabels(
      {QStringLiteral("Fecha"), QStringLiteral("TXID"), QStringLiteral("BTC"), QStringLiteral("Etiqueta")});
  // The label takes what the other three leave of the window's width; the
  // TXID is cut short (the explorer page shows it whole).
  const char* ids[] = {"f", "t", "d", "l"};
  // Widths for the first three columns, 480 pixels together; the loop skips the fourth, which
  // stretches over the rest.
  const int widths[] = {125, 250, 105};
  for (int c = 0; c < 4; ++c) {
    tree_->headerItem()->setData(c, Qt::UserRole, QString::fromLatin1(ids[c]));
    if (c < 3) tree_->setColumnWidth(c, widths[c]);
  }
  tree_->header()->setStretchLastSection(true);
  // Elision changes just what is drawn: text(1) still returns the whole txid, which the actions
  // and fill depend on.
  tree_->setTextElideMode(Qt::ElideMiddle);
  tree_->setRootIsDecorated(false);
  tree_->setItemsExpandable(false);
  tree_->setIndentation(0);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  speak_as(tree_, QStringLiteral("Movimientos"),
           QStringLiteral("Flechas para elegir un movimiento; Intro abre su página en el explorador"));
  select_on_focus(tree_);
  col->addWidget(tree_, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  label_button_ = button("Etiquetar…", "labelTxButton", this);
  label_button_->setToolTip(QStringLiteral("Poner o cambiar la etiqueta del movimiento elegido"));
  speak_as(label_button_, QStringLiteral("Etiquetar movimiento"));
  on_click(label_button_, links, [this] { label_tx(); });
  row->addWidget(label_button_);
  // Made after the tree, because its constructor connects to the tree's selection and model
  // straight away.
  row->addWidget(new FeeBumpPanel(ctx_, links, tree_, this), 1);
  QObject::connect(tree_, &QTreeWidget::itemSelectionChanged, links,
                   [this] { label_button_->setEnabled(tree_->selectedItems().size() == 1); });
  // Nothing is selected yet and no signal has said so, so the first state is set by hand.
  label_button_->setEnabled(false);
  col->addLayout(row);
  // On the viewport, since that is the widget inside a scrolling view that receives the mouse
  // events.
  on_double_click(tree_->viewport(), links, [this] { open_tx(); });
  // The keyboard's double-click.
  on_return(tree_, links, [this] { open_tx(); });
}

void HistoryPanel::fill(bool keep_selection) {
  const wallet::Session& session = ctx_.session();
  // With no state to show, the rows already there stay as they are.
  if (!session.state()) return;
  // The rows selected and the one the keyboard is on, by txid.
  QSet<QString> selected;
  QString current;
  if (keep_selection) {
    // The texts are copied out before clear() deletes the items. Txids are kept rather than row
    // numbers because a new movement can shift the rows: one at row 0 may come back at row 1.
    for (const QTreeWidgetItem* it : tree_->selectedItems()) selected.insert(it->text(1));
    if (const QTreeWidgetItem* it = tree_->currentItem()) current = it->text(1);
  }
  tree_->clear();
  for (const wallet::HistoryEntry& h : session.state()->txs) {
    const wallet::Session::HistoryLabel label = session.history_label(h);
    // Passing tree_ as parent both appends the row and gives the tree ownership of it, so clear()
    // frees it at the next fill.
    auto* item = new QTreeWidgetItem(
        tree_, {QString::fromStdString(date_text(h.time)), QString::fromStdString(h.txid.hex()),
                QString::fromStdString(wallet::signed_btc(h.delta)), QString::fromStdString(label.text)});
    // The whole label, for when the column is too narrow; replaced below when the label comes from
    // an address.
    item->setToolTip(3, QString::fromStdString(label.text));
    // An empty cell still says something to a screen reader.
    if (label.text.empty()) item->setData(3, Qt::AccessibleTextRole, QStringLiteral("Sin etiqueta"));
    if (label.from_address) {
      // Not the payment's own: the address it went to says what it was for.
      QFont f = item->font(3);
      // Italic sets a borrowed label apart from one given to the payment itself.
      f.setItalic(true);
      item->setFont(3, f);
      item->setToolTip(3, QStringLiteral("Etiqueta de la dirección: ") + QString::fromStdString(label.text));
    }
    // Without keep_selection both records are empty, so neither line does anything. A txid no
    // longer in the history is simply not found.
    if (selected.contains(item->text(1))) item->setSelected(true);
    // NoUpdate moves the keyboard's row without touching the selection; a plain setCurrentItem
    // would select that row and drop the others just restored.
    if (!current.isEmpty() && item->text(1) == current) tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  }
}

void HistoryPanel::open_tx() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // A double-click on empty space or Return with no row chosen ends here.
  if (selected.isEmpty()) return;
  // The top-most selected row, whatever the order of selecting.
  QTreeWidgetItem* first = *std::min_element(selected.begin(), selected.end(), [this](auto* a, auto* b) {
    return tree_->indexOfTopLevelItem(a) < tree_->indexOfTopLevelItem(b);
  });
  const std::string url = ctx_.session().tx_page_url(first->text(1).toStdString());
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void HistoryPanel::label_tx() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // Tested here as well as by the button, since a label goes to one movement at a time.
  if (selected.size() != 1) return;
  const std::optional<wallet::Txid> txid = wallet::Txid::from_hex(selected.front()->text(1).toStdString());
  if (!txid) return;
  wallet::Session& session = ctx_.session();
  const std::optional<std::string> text =
      ask_label(ctx_.dialogs(), ctx_.window(), QStringLiteral("Etiqueta del movimiento"), session.labels().tx(*txid));
  // Cancelled, so the label stays. An empty text is an answer and goes on to the session.
  if (!text) return;
  try {
    session.label_tx(*txid, *text);
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
    return;
  }
  // Reached just when the session took the label; after a failure the list is left as it was.
  labelled_();
}

}  // namespace gui
