/*
 * Offers to replace a stuck payment chosen in the history, either with a higher fee or by
 * cancelling it. The history's selection drives the buttons through update_buttons, and a click
 * runs bump, which has the original read in the background. Its result arrives in replace, which
 * asks the rate, has the replacement planned and hands the trip to the road's driver. The session
 * may be locked or another payment started between those steps, so each one checks again what it
 * relies on.
 */
#include "wallet_gui/fee_bump_panel.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTreeWidget>

#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/format.h"
#include "wallet_gui/widgets.h"

namespace gui {

// history must be a live tree with the txid in column 1: it is used here at once, with no null
// check. links is the context of the connections, so they end when it is destroyed.
FeeBumpPanel::FeeBumpPanel(const ScreenContext& ctx, QObject* links, QTreeWidget* history, QWidget* parent)
    : QWidget(parent), ctx_(ctx), links_(links), history_(history) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 4, 0, 4);
  speed_up_ = button("Acelerar pago", "speedUpButton", this);
  cancel_ = button("Cancelar pago", "cancelPaymentButton", this);
  speed_up_->setAccessibleDescription(
      QStringLiteral("Sustituye el pago elegido, aún sin confirmar, por el mismo con más comisión"));
  cancel_->setAccessibleDescription(
      QStringLiteral("Sustituye el pago elegido, aún sin confirmar, por uno que te devuelve el dinero"));
  box->addStretch(1);
  box->addWidget(speed_up_);
  box->addWidget(cancel_);
  on_click(speed_up_, links, [this] { bump(wallet::BumpKind::speed_up); });
  on_click(cancel_, links, [this] { bump(wallet::BumpKind::cancel); });
  // A refill of the list drops the selection; both paths lead here. Through
  // the screen's links: the list resets its model as it dies.
  QObject::connect(history_, &QTreeWidget::itemSelectionChanged, links, [this] { update_buttons(); });
  QObject::connect(history_->model(), &QAbstractItemModel::modelReset, links, [this] { update_buttons(); });
  // Sets the first state by hand, since no signal has fired yet: with no row selected both buttons
  // start grey.
  update_buttons();
}

std::optional<wallet::Txid> FeeBumpPanel::selected() const {
  const QList<QTreeWidgetItem*> selected = history_->selectedItems();
  // With two rows selected it would be unclear which payment is meant, so that counts as none.
  if (selected.size() != 1) return std::nullopt;
  // Column 1 holds the full hex txid, however short it is drawn. Text that does not parse gives
  // nothing.
  return wallet::Txid::from_hex(selected.front()->text(1).toStdString());
}

std::optional<wallet::Txid> FeeBumpPanel::selected_replaceable() const {
  const std::optional<wallet::Txid> txid = selected();
  if (!txid || !ctx_.session().can_replace(*txid)) return std::nullopt;
  return txid;
}

void FeeBumpPanel::update_buttons() {
  const bool on = selected_replaceable().has_value();
  speed_up_->setEnabled(on);
  cancel_->setEnabled(on);
  // A payment already replaced says by which: that one is the one to act on.
  QString why;
  // Looks at selected(), not selected_replaceable(), so the reason can show on a row whose buttons
  // are grey. With no replacement, why stays empty and clears the tooltip of the row chosen
  // before.
  if (const std::optional<wallet::Txid> txid = selected())
    if (const std::optional<wallet::Txid> by = ctx_.session().replaced_by(*txid))
      why = QStringLiteral("Este pago ya se ha sustituido por ") + QString::fromStdString(by->hex()) +
            QStringLiteral("; solo la sustitución se puede acelerar o cancelar.");
  speed_up_->setToolTip(why);
  cancel_->setToolTip(why);
}

void FeeBumpPanel::bump(wallet::BumpKind kind) {
  // Asked again rather than trusting the button: bump is public, and the payment may have changed
  // since the buttons were last updated.
  const std::optional<wallet::Txid> txid = selected_replaceable();
  if (!txid) return;
  std::optional<wallet::StuckTask> task = ctx_.session().stuck_task(*txid);
  if (!task) return;
  // The result belongs to links_, like the connections. kind is captured by value and the payment
  // arrives in s, so a selection that changes during the read does not alter what is replaced.
  ctx_.tasks().bg_for(links_, std::move(*task), [this, kind](const wallet::StuckPayment& s) { replace(s, kind); });
}

void FeeBumpPanel::replace(const wallet::StuckPayment& s, wallet::BumpKind kind) {
  wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;  // locked meanwhile
  // Checked before the dialog, so the user is not asked for a rate that could not be used yet.
  if (ctx_.road().busy()) {
    ctx_.fail(PAYMENT_UNDER_WAY);
    return;
  }
  // For a fee of 1410 and a vsize of 141 the prompt opens with "Comisión actual: 10.00 sat/vB."
  const ReplacementTexts texts = replacement_texts(kind, s.fee, s.vsize);
  const std::optional<double> rate =
      ctx_.dialogs().number(ctx_.window(), QString::fromStdString(texts.title), QString::fromStdString(texts.prompt),
                            session.replacement_preset(s), wallet::MIN_FEE_RATE, wallet::MAX_FEE_RATE, 1);
  // Cancelled at the rate: nothing has been planned yet, so there is nothing to undo.
  if (!rate) return;

  std::unique_ptr<wallet::Trip> trip;
  try {
    // A plan that can't be made throws, and its message is shown; an empty trip ends the flow
    // without a word. Otherwise ownership passes to the driver.
    trip = ctx_.road().road().plan_replacement(s, kind, *rate);
  } catch (const std::exception& e) {
    ctx_.fail(e.what());
    return;
  }
  if (!trip) return;
  // Coins it adds are checked against their transactions first, as a
  // payment's are; the send button stays grey from here to the broadcast.
  ctx_.road().drive(std::move(trip), links_);
}

}  // namespace gui
