#include "wallet_gui/app.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QTimer>

#include <utility>

#include "wallet_gui/application.h"
#include "wallet_gui/desktop_notices.h"
#include "wallet_gui/idle_lock.h"
#include "wallet_gui/setup_screen.h"
#include "wallet_gui/status_line.h"
#include "wallet_gui/task_outcome.h"
#include "wallet_gui/unlock_screen.h"
#include "wallet_gui/wallet_screen.h"
#include "wallet_gui/widgets.h"

namespace gui {

App::App(wallet::Endpoints ep, std::shared_ptr<Dialogs> d) : App(wallet::http_services(std::move(ep)), std::move(d)) {}

App::App(std::shared_ptr<const wallet::Services> services, std::shared_ptr<Dialogs> d)
    : session_(std::move(services)), dialogs_(d ? std::move(d) : message_boxes()) {
  setWindowTitle(QStringLiteral("Torvale Wallet"));
  resize(760, 600);

  auto* central = new QWidget(this);
  QBoxLayout* column = tight_column(central);

  auto* disclaimer = text_label(QString::fromUtf8(DISCLAIMER), central);
  disclaimer->setObjectName(QStringLiteral("disclaimer"));
  disclaimer->setAlignment(Qt::AlignHCenter);
  QPalette pal = disclaimer->palette();
  pal.setColor(QPalette::WindowText, QColor(0xa1, 0x5c, 0x00));
  disclaimer->setPalette(pal);
  add_padded(column, disclaimer, 6, 6, Qt::AlignHCenter);

  body_ = new QFrame(central);
  body_->setObjectName(QStringLiteral("body"));
  tight_column(body_);
  auto* body_pad = new QHBoxLayout;
  body_pad->setContentsMargins(10, 6, 10, 6);
  body_pad->addWidget(body_);
  column->addLayout(body_pad, 1);

  status_ = status_line(central);
  auto* status_pad = new QHBoxLayout;
  status_pad->setContentsMargins(10, 4, 10, 4);
  status_pad->addWidget(status_);
  column->addLayout(status_pad);

  setCentralWidget(central);
  tasks_ = new TaskRunner(status_, *dialogs_, this);
  road_ = new RoadDriver(session_, *tasks_, *dialogs_, this);
  road_->on_sent([this](const wallet::Sent& s, bool from_send_form) { sent(s, from_send_form); });
  context_ = std::make_unique<ScreenContext>(session_, dialogs_, this, *tasks_, *road_, *this);
  // Keyboard focus rests on the window itself until a screen gives it to an
  // entry, so that no entry takes it just because the window was activated.
  setFocusPolicy(Qt::ClickFocus);
  idle_ = new IdleLock(this, IDLE_LOCK_AFTER, [this] { idle_lock(); });
  quiet_ = new QTimer(this);
  quiet_->setSingleShot(true);
  quiet_->setInterval(QUIET_REFRESH_EVERY);
  connect(quiet_, &QTimer::timeout, this, [this] { guarded([this] { quiet_refresh(); }); });
  route_at_start();
}

App::~App() {
  // The window's widgets are its children, which Qt deletes only after every
  // member here is gone; some signal on the way out (the history list resets
  // its model as it dies). Take the screen and the idle watch down first,
  // while the window is still whole.
  delete idle_;
  idle_ = nullptr;
  if (screen_) screen_->retire();
  delete screen_;
}

void App::route_at_start() {
  bool exists = false;
  try {
    exists = wallet::Session::exists();
  } catch (const std::exception& e) {
    // Something is there but unusable: never offer setup, which would
    // replace it.
    show_failure(*dialogs_, this, e.what());
    unlock_view();
    return;
  }
  if (exists)
    unlock_view();
  else
    setup_view();
}

void App::clear() {
  if (Screen* old = screen_) {
    old->retire();
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  screen_ = nullptr;
  wallet_ = nullptr;
  setFocus(Qt::OtherFocusReason);
}

void App::show_screen(Screen* s) {
  clear();
  screen_ = s;
  body_->layout()->addWidget(s);
  s->show();
  s->focus_first();
}

void App::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A screen set up before the window was shown could not yet pass the
  // focus up to the window: given again now that its fields are shown.
  if (screen_ && (!focusWidget() || focusWidget() == this)) screen_->focus_first();
}

void App::setup_view() { show_screen(new SetupScreen(*context_, body_)); }

void App::unlock_view() { show_screen(new UnlockScreen(*context_, body_)); }

void App::main_view() {
  auto* w = new WalletScreen(*context_, body_);
  show_screen(w);
  wallet_ = w;
}

void App::show_recv(std::uint32_t i) {
  if (wallet_)
    wallet_->show_receive(i);
  else
    session_.show_receive(i);
}

void App::open(wallet::WalletSecret secret) {
  session_.open(std::move(secret));
  main_view();
  refresh();
  // The wallet is open either way; the user learns why earlier payments
  // will be shown in full when replaced.
  if (const std::optional<std::string> notice = session_.take_record_notice())
    dialogs_->warning(this, QStringLiteral("Registro de pagos"), QString::fromStdString(*notice));
  if (const std::optional<std::string> notice = session_.take_labels_notice())
    dialogs_->warning(this, QStringLiteral("Etiquetas"), QString::fromStdString(*notice));
}

void App::open(std::string_view m, std::string_view p) {
  open(wallet::WalletSecret{wallet::SecureString(m.data(), m.size()), wallet::SecureString(p.data(), p.size())});
}

void App::lock() {
  session_.lock();
  unlock_view();
}

void App::refresh(bool after_now) {
  if (!session_.is_open()) return;
  show_recv(0);
  // One refresh at a time: asked for while one runs, the running one
  // answers for both, unless what must be seen happened after it started.
  if (refreshing_) {
    refresh_again_ = refresh_again_ || after_now;
    return;
  }
  // The task keeps its own reference to the account's public side: a lock
  // meanwhile does not end it, and leaves it no private key.
  std::optional<wallet::RefreshTask> task = session_.refresh_task();
  if (!task) return;
  refreshing_ = true;
  tasks_->bg(catching(std::move(*task)), [this](const Outcome<wallet::Snapshot>& r) {
    refresh_ended();
    if (!r.value) return show_failure(*dialogs_, this, r.failure);
    refreshed(*r.value, false);
  });
}

void App::quiet_refresh() {
  if (refreshing_) return;  // the one running brings the news
  std::optional<wallet::RefreshTask> task = session_.watch_task();
  if (!task) return;
  refreshing_ = true;
  tasks_->bg_quiet(catching(std::move(*task)), [this](const Outcome<wallet::Snapshot>& r) {
    refresh_ended();
    if (!r.value) {
      show_quiet_fault(r.failure);
      return;
    }
    if (!quiet_fault_.isEmpty() && status_->text() == quiet_fault_) status_->clear();
    quiet_fault_.clear();
    refreshed(*r.value, true);
  });
}

void App::set_quiet_refresh_every(std::chrono::milliseconds every) {
  quiet_->setInterval(every);
  if (session_.watching() && !refreshing_) quiet_->start();
}

void App::refresh_ended() {
  // Ended either way: the next refresh may start, and the next quiet one
  // counts from here (one due while another runs is skipped, so this
  // restart is what keeps them coming). One asked for after this one began
  // runs now.
  refreshing_ = false;
  quiet_->start();
  if (std::exchange(refresh_again_, false)) QTimer::singleShot(0, this, [this] { guarded([this] { refresh(); }); });
}

void App::show_quiet_fault(const std::string& failure) {
  // A task's "Trabajando…" stays until that task ends; the next quiet
  // refresh tells the fault again if it lasts.
  if (status_->text() == QStringLiteral("Trabajando…")) return;
  quiet_fault_ = QStringLiteral("No se ha podido actualizar: ") + QString::fromUtf8(failure);
  status_->setText(quiet_fault_);
}

void App::refreshed(const wallet::Snapshot& result, bool quiet) {
  // A refresh older than one already shown changes nothing.
  if (!session_.apply(result)) return;
  for (const wallet::Notice& n : session_.take_news()) notify_desktop(n);
  // Locked meanwhile: the state is kept, the unlock screen is left alone.
  if (wallet_) wallet_->show_refresh(result, quiet);
  emit refreshed_applied();
}

void App::commit(const wallet::Payment& payment, bool from_send_form) {
  std::optional<wallet::PaymentRoad::Ticket> ticket = road_->road().take();
  if (!ticket) return;
  road_->commit(std::move(*ticket), payment, from_send_form);
}

void App::sent(const wallet::Sent& sent, bool from_send_form) {
  // The coins it spent leave the balance and the coin list at once.
  if (wallet_) wallet_->payment_sent(from_send_form);
  QString text = QStringLiteral("TXID:\n") + QString::fromStdString(sent.txid.hex());
  if (!sent.note.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(sent.note);
  dialogs_->info(this, QStringLiteral("Enviada"), text);
  // Counted from the moment the dialog was closed; a lock meanwhile
  // turns the refresh into nothing.
  QTimer::singleShot(3000, this, [this] { guarded([this] { refresh(true); }); });
}

void App::set_idle_lock_after(std::chrono::milliseconds after) { idle_->set_after(after); }

void App::idle_lock() {
  if (!session_.is_open()) {
    // Kept running, so that a wallet opened later without input to the
    // window still locks in time.
    idle_->reset();
    return;
  }
  // A dialog still open over the window (the phrase shown, a password being
  // typed) closes first and drops what it holds.
  for (QDialog* d : findChildren<QDialog*>())
    if (d->isVisible()) d->reject();
  lock();
}

}  // namespace gui
