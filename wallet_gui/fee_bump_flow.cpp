// Speeding up or cancelling a stuck payment from the history: read the
// original in the background, ask the new rate, have the session build and
// sign the replacement, confirm what changes, then the payment's own road:
// broadcast, check the id, "Enviada", refresh later.
#include <cstdio>

#include <QBoxLayout>
#include <QTimer>
#include <QTreeWidget>

#include "wallet_core/amount_text.h"
#include "wallet_core/coin_check.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/widgets.h"

namespace gui {
namespace {

std::string rate_of(std::int64_t fee, std::int64_t vsize) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", vsize > 0 ? static_cast<double>(fee) / static_cast<double>(vsize) : 0.0);
  return buf;
}

std::string fee_line(const char* what, std::int64_t fee, std::int64_t vsize) {
  return std::string(what) + wallet::btc(fee) + " BTC (" + rate_of(fee, vsize) + " sat/vB)";
}

// What the replacement changes, in the user's words.
std::string change_text(const wallet::Replacement& r, const std::string& refund_address) {
  using wallet::FeeSource;
  const std::string payments = " Los pagos no cambian.";
  switch (r.source) {
    case FeeSource::change:
      return "El cambio baja de " + wallet::btc(r.change_before) + " a " + wallet::btc(r.tx.change) + " BTC." +
             payments;
    case FeeSource::change_dropped:
      return "El cambio (" + wallet::btc(r.change_before) + " BTC) pasa entero a la comisión." + payments;
    case FeeSource::coins_added: {
      std::int64_t added = 0;
      for (const auto& c : r.added) added += c.value;
      return "Se " +
             std::string(r.added.size() == 1 ? "añade 1 moneda confirmada"
                                             : "añaden " + std::to_string(r.added.size()) + " monedas confirmadas") +
             " (" + wallet::btc(added) + " BTC) para pagar la comisión; el cambio queda en " +
             wallet::btc(r.tx.change) + " BTC." + payments;
    }
    case FeeSource::payment_reduced:
      return "ATENCIÓN: el pago no tiene cambio, así que la comisión sale del propio pago: el destinatario "
             "recibirá " +
             wallet::btc(r.tx.amount) + " BTC en lugar de " + wallet::btc(r.payment_before) + " BTC.";
    case FeeSource::cancelled:
      return "El pago de " + wallet::btc(r.payment_before) + " BTC se anula: vuelven " + wallet::btc(r.tx.change) +
             " BTC a su dirección de cambio\n" + refund_address + ".";
  }
  return {};
}

// Other unconfirmed transactions hanging on the payment go with it, and the
// new fee must outbid theirs too.
std::string evicted_text(const wallet::Replacement& r) {
  if (r.evicted == 0) return "";
  return "Incluye " + wallet::btc(r.evicted_fees) + " BTC para superar la comisión de " +
         (r.evicted == 1 ? std::string("1 transacción posterior")
                         : std::to_string(r.evicted) + " transacciones posteriores") +
         " sin confirmar, que también se sustituye" + (r.evicted == 1 ? "" : "n") + ".\n";
}

std::string replacement_text(const wallet::Replacement& r, const std::string& refund_address) {
  const bool cancel = r.kind == wallet::BumpKind::cancel;
  return std::string(cancel ? "Cancelar el pago\n" : "Acelerar el pago\n") + r.replaces.hex() + "\n\n" +
         fee_line("Comisión actual: ", r.old_fee, r.old_vsize) + "\n" +
         fee_line("Comisión nueva: ", r.tx.fee, r.tx.vsize.value_or(0)) + "\n" + evicted_text(r) + "\n" +
         change_text(r, refund_address) +
         "\n\nLa transacción nueva sustituye a la original, que dejará de ser válida si se confirma la nueva.\n"
         "Las transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";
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

std::optional<std::string> App::selected_replaceable() const {
  if (!tree) return std::nullopt;
  const QList<QTreeWidgetItem*> selected = tree->selectedItems();
  if (selected.size() != 1) return std::nullopt;
  const std::string txid = selected.front()->text(1).toStdString();
  if (!session_.can_replace(txid)) return std::nullopt;
  return txid;
}

void App::update_bump_buttons() {
  const bool on = selected_replaceable().has_value();
  if (speed_up_button) speed_up_button->setEnabled(on);
  if (cancel_payment_button) cancel_payment_button->setEnabled(on);
}

void App::bump(wallet::BumpKind kind) {
  const std::optional<std::string> txid = selected_replaceable();
  if (!txid) return;
  std::optional<wallet::StuckTask> task = session_.stuck_task(*txid);
  if (!task) return;
  bg(std::move(*task), [this, kind](const wallet::StuckPayment& s) { replace(s, kind); });
}

void App::replace(const wallet::StuckPayment& s, wallet::BumpKind kind) {
  if (!session_.is_open() || !tree) return;  // locked meanwhile
  const bool cancel = kind == wallet::BumpKind::cancel;
  const QString label =
      QString::fromStdString("Comisión actual: " + rate_of(s.fee, s.vsize) + " sat/vB.\n") +
      (cancel ? QStringLiteral("Comisión para cancelar (sat/vB):") : QStringLiteral("Nueva comisión (sat/vB):"));
  const std::optional<double> rate =
      dialogs_->number(this, cancel ? QStringLiteral("Cancelar pago") : QStringLiteral("Acelerar pago"), label,
                       session_.replacement_preset(s), 1, 2000, 1);
  if (!rate) return;

  std::optional<wallet::Bump> b;
  try {
    b = session_.prepare_replacement(s, kind, *rate);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  }
  if (!b) return;
  const std::string refund = b->r.change_coin ? session_.account()->address(1, b->r.change_coin->index) : "";
  if (!dialogs_->question(this,
                          cancel ? QStringLiteral("Confirmar cancelación") : QStringLiteral("Confirmar aceleración"),
                          QString::fromStdString(replacement_text(b->r, refund))))
    return;

  const wallet::Payment payment = b->payment;
  bg(
      [task = session_.send_task(payment), local = payment.tx.txid] {
        const wallet::Txid txid = task();
        wallet::verify_broadcast_txid(txid.hex(), local);
        return txid;
      },
      [this, payment](const wallet::Txid& txid) {
        session_.sent(payment, txid);
        dialogs_->info(this, QStringLiteral("Enviada"), QStringLiteral("TXID:\n") + QString::fromStdString(txid.hex()));
        QTimer::singleShot(3000, this, [this] { guarded([this] { refresh(); }); });
      });
}

}  // namespace gui
