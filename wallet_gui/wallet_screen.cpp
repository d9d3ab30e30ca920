/*
 * Lays out the open wallet: a top bar with balance, refresh, lock and menu, over four tabs. The
 * tabs do not update each other directly; they call back into this class, which redraws whatever
 * depends on the change. show_refresh() takes in a new snapshot, show_labels_and_coins() a change
 * of labels or coins, and payment_sent() a payment. Balance and lists are read from the session
 * rather than kept here, so the session must be up to date before these are called.
 */
#include "wallet_gui/wallet_screen.h"

#include <QBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include "bitcoin/amount.h"

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/application.h"
#include "wallet_gui/balance_line.h"
#include "wallet_gui/coins_tab.h"
#include "wallet_gui/focus_keeper.h"
#include "wallet_gui/format.h"
#include "wallet_gui/history_panel.h"
#include "wallet_gui/receive_panel.h"
#include "wallet_gui/send_panel.h"
#include "wallet_gui/wallet_menu.h"
#include "wallet_gui/widgets.h"

namespace gui {

WalletScreen::WalletScreen(const ScreenContext& ctx, QWidget* parent) : Screen(parent), ctx_(ctx) {
  QBoxLayout* col = tight_column(this);
  // Shared by the menu and three of the tabs: a label changed in one place is redrawn in all of
  // them.
  const auto labelled = [this] { show_labels_and_coins(); };

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  balance_ = new BalanceLine(this);
  balance_->setObjectName(QStringLiteral("bal"));
  QFont f = balance_->font();
  f.setPointSize(16);
  f.setBold(true);
  balance_->setFont(f);
  balance_->show_parts(QStringLiteral("Saldo: …"));
  // The bar keeps room for the pending text at its longest, taken here from a balance with all
  // three amounts at the 21 million bitcoin limit.
  const std::int64_t most = bitcoin::MAX_MONEY;
  balance_->reserve_for(QString::fromStdString(balance_parts(wallet::Balance{most, most, most}).pending));
  top->addWidget(balance_, 1);
  QPushButton* refresh_button = button("Actualizar", "refresh", this);
  refresh_button->setToolTip(QStringLiteral("Pide otra vez saldo, movimientos y comisiones (F5)"));
  QPushButton* lock_button = button("Bloquear", "lock", this);
  lock_button->setToolTip(QStringLiteral("Cierra la wallet; para volver hará falta la contraseña"));
  top->addWidget(refresh_button);
  top->addWidget(lock_button);
  top->addWidget(new WalletMenu(ctx_, links(), labelled, this));
  col->addLayout(top);

  tabs_ = new QTabWidget(this);
  QTabWidget* tabs = tabs_;
  tabs->setObjectName(QStringLiteral("tabs"));
  speak_as(tabs, QStringLiteral("Pestañas"), QStringLiteral("Control+Tabulador pasa a la pestaña siguiente"));
  receive_ = new ReceivePanel(ctx_, links(), labelled);
  send_ = new SendPanel(ctx_, links());
  history_ = new HistoryPanel(ctx_, links(), labelled);
  // The callback uses send_, so the send panel is made before the coins tab. The panels are made
  // without a parent; addTab() gives them one.
  coins_ = new CoinsTab(ctx_, links(), labelled, [this] { send_->show_chosen(); });
  tabs->addTab(receive_, QStringLiteral("Recibir"));
  tabs->addTab(send_, QStringLiteral("Enviar"));
  tabs->addTab(history_, QStringLiteral("Movimientos"));
  tabs->addTab(coins_, QStringLiteral("Monedas"));
  tabs->setCurrentIndex(0);
  col->addSpacing(6);
  col->addWidget(tabs, 1);
  col->addSpacing(6);

  on_click(lock_button, links(), [this] { ctx_.lock(); });
  on_click(refresh_button, links(), [this] { ctx_.refresh(); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  QObject::connect(f5, &QShortcut::activated, links(), [this] { guarded([this] { ctx_.refresh(); }); });
}

// The tab in view gets the focus, which need not be the first.
void WalletScreen::focus_first() { focus_first_field(tabs_->currentWidget()); }

void WalletScreen::show_receive(std::uint32_t i) { receive_->show_index(i); }

void WalletScreen::show_refresh(const wallet::Snapshot& result, bool quiet) {
  // Made before the first change and held until the function returns, so that it spans all the
  // refilling below.
  const FocusKeeper keep(this);
  show_balance();
  // A quiet refresh leaves what the user is doing as it was: the row
  // selected, the fee chosen or typed, the address handed out.
  history_->fill(quiet);
  coins_->fill();
  send_->show_chosen();
  send_->set_fee_choices(fee_choices(result.checked_fees()), quiet);
  const std::uint32_t next = result.state.next.at(wallet::RECEIVE);
  // A quiet refresh only moves the address forward. With index 5 on show, a next of 5 or 4 changes
  // nothing and 6 moves on to 6; a refresh that is not quiet goes to next in each case.
  if (!quiet || next > ctx_.session().receive_index()) show_receive(next);
}

// The part of a refresh that needs no new snapshot: fee choices and the address handed out stay,
// and only that address's label is shown again.
void WalletScreen::show_labels_and_coins() {
  const FocusKeeper keep(this);
  show_balance();
  // Only labels changed: the row just labelled stays selected.
  history_->fill(true);
  coins_->fill();
  send_->show_chosen();
  receive_->show_label();
}

void WalletScreen::payment_sent(bool from_send_form) {
  // A payment from elsewhere leaves the concept in the send form, which may belong to a payment
  // still being written.
  if (from_send_form) send_->clear_concept();
  show_labels_and_coins();
}

void WalletScreen::show_balance() {
  // Labels can change before the first refresh is in; the "Saldo: …" set by the constructor then
  // stays.
  if (!ctx_.session().state()) return;
  const BalanceParts parts = balance_parts(ctx_.session().balance());
  balance_->show_parts(QString::fromStdString(parts.total), QString::fromStdString(parts.pending));
}

}  // namespace gui
