// Speeding up or cancelling a stuck payment from the history: read the
// original in the background, ask the new rate, have the session plan the
// replacement and check the coins it adds in the background, sign, confirm
// what changes and where the money goes, then the payment's own commit.
#include <cstdio>

#include <QBoxLayout>
#include <QTreeWidget>

#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/task_outcome.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

std::string rate_of(std::int64_t fee, std::int64_t vsize) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", vsize > 0 ? static_cast<double>(fee) / static_cast<double>(vsize) : 0.0);
  return buf;
}

}  // namespace

QWidget* App::bump_row(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 4, 0, 4);
  speed_up_button = new QPushButton(QStringLiteral("Acelerar pago"), row);
  speed_up_button->setObjectName(QStringLiteral("speedUpButton"));
  cancel_payment_button = new QPushButton(QStringLiteral("Cancelar pago"), row);
  cancel_payment_button->setObjectName(QStringLiteral("cancelPaymentButton"));
  box->addStretch(1);
  box->addWidget(speed_up_button);
  box->addWidget(cancel_payment_button);
  on_click(speed_up_button, [this] { bump(wallet::BumpKind::speed_up); });
  on_click(cancel_payment_button, [this] { bump(wallet::BumpKind::cancel); });
  // A refill of the list drops the selection; both paths lead here.
  QObject::connect(tree, &QTreeWidget::itemSelectionChanged, screen_links_.get(), [this] { update_bump_buttons(); });
  QObject::connect(tree->model(), &QAbstractItemModel::modelReset, screen_links_.get(),
                   [this] { update_bump_buttons(); });
  update_bump_buttons();
  return row;
}

std::optional<wallet::Txid> App::selected_replaceable() const {
  if (!tree) return std::nullopt;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.size() != 1) return std::nullopt;
  const std::optional<wallet::Txid> txid = wallet::Txid::from_hex(selected.front()->text(1).toStdString());
  if (!txid || !session_.can_replace(*txid)) return std::nullopt;
  return txid;
}

void App::update_bump_buttons() {
  const bool on = selected_replaceable().has_value();
  if (speed_up_button) speed_up_button->setEnabled(on);
  if (cancel_payment_button) cancel_payment_button->setEnabled(on);
}

void App::bump(wallet::BumpKind kind) {
  const std::optional<wallet::Txid> txid = selected_replaceable();
  if (!txid) return;
  std::optional<wallet::StuckTask> task = session_.stuck_task(*txid);
  if (!task) return;
  bg(std::move(*task), [this, kind](const wallet::StuckPayment& s) { replace(s, kind); });
}

void App::replace(const wallet::StuckPayment& s, wallet::BumpKind kind) {
  if (!session_.is_open() || !tree) return;  // locked meanwhile
  if (paying_) {
    // A payment being checked or sent may spend the coins this would add.
    dialogs_->error(this, QStringLiteral("Error"), QStringLiteral("Hay un envío en curso; espera a que termine."));
    return;
  }
  const bool cancel = kind == wallet::BumpKind::cancel;
  const QString label =
      QString::fromStdString("Comisión actual: " + rate_of(s.fee, s.vsize) + " sat/vB.\n") +
      (cancel ? QStringLiteral("Comisión para cancelar (sat/vB):") : QStringLiteral("Nueva comisión (sat/vB):"));
  const std::optional<double> rate =
      dialogs_->number(this, cancel ? QStringLiteral("Cancelar pago") : QStringLiteral("Acelerar pago"), label,
                       session_.replacement_preset(s), wallet::MIN_FEE_RATE, wallet::MAX_FEE_RATE, 1);
  if (!rate) return;

  std::optional<wallet::ReplacementCheckTask> check;
  try {
    check = session_.plan_replacement(s, kind, *rate);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  if (!check) return;
  // Coins it adds are checked against their transactions first, as a
  // payment's are; the send button stays grey from here to the broadcast.
  set_paying(true);
  bg(catching(std::move(*check)), [this](const Outcome<wallet::CheckedReplacement>& r) {
    if (!r.value) {
      set_paying(false);
      dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(r.failure));
      return;
    }
    confirm_replacement(*r.value);
  });
}

void App::confirm_replacement(const wallet::CheckedReplacement& checked) {
  std::optional<wallet::Bump> b;
  try {
    b = session_.sign_replacement(checked);
  } catch (const std::exception& e) {
    set_paying(false);
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  if (!b) {  // locked while the coins were checked
    set_paying(false);
    return;
  }
  const bool cancel = b->r.kind == wallet::BumpKind::cancel;
  if (!dialogs_->question(this,
                          cancel ? QStringLiteral("Confirmar cancelación") : QStringLiteral("Confirmar aceleración"),
                          QString::fromStdString(session_.replacement_confirmation(*b)))) {
    set_paying(false);
    return;
  }
  commit(b->payment);
}

}  // namespace gui
