#include "wallet_gui/app.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>

#include <mutex>

#include "wallet_gui/application.h"
#include "wallet_gui/idle_lock.h"
#include "wallet_gui/widgets.h"

namespace gui {

App::App(wallet::Endpoints ep, std::shared_ptr<Dialogs> d) : App(wallet::http_services(std::move(ep)), std::move(d)) {}

App::App(std::shared_ptr<const wallet::Services> services, std::shared_ptr<Dialogs> d)
    : session_(std::move(services)),
      dialogs_(d ? std::move(d) : message_boxes()),
      screen_links_(std::make_unique<QObject>()) {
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

  status_ = text_label(QString(), central);
  status_->setObjectName(QStringLiteral("status"));
  auto* status_pad = new QHBoxLayout;
  status_pad->setContentsMargins(10, 4, 10, 4);
  status_pad->addWidget(status_);
  column->addLayout(status_pad);

  setCentralWidget(central);
  // Keyboard focus rests on the window itself until a screen gives it to an
  // entry, so that no entry takes it just because the window was activated.
  setFocusPolicy(Qt::ClickFocus);
  idle_ = new IdleLock(this, IDLE_LOCK_AFTER, [this] { idle_lock(); });
  route_at_start();
}

App::~App() {
  // The window's widgets are its children, which Qt deletes only after every
  // member here is gone; some signal on the way out (the history list resets
  // its model as it dies). Cut the screen's links and take the screen and the
  // idle watch down first, while the window is still whole.
  screen_links_.reset();
  delete idle_;
  idle_ = nullptr;
  delete page_;
}

void App::route_at_start() {
  bool exists = false;
  try {
    exists = wallet::Session::exists();
  } catch (const std::exception& e) {
    // Something is there but unusable: never offer setup, which would
    // replace it.
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    unlock_view();
    return;
  }
  if (exists)
    unlock_view();
  else
    setup_view();
}

QWidget* App::new_page() {
  page_ = new QWidget(body_);
  body_->layout()->addWidget(page_);
  return page_;
}

void App::clear() {
  // The old screen dies later, on its own; nothing in it may call back here.
  screen_links_ = std::make_unique<QObject>();
  if (QWidget* old = page_) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  page_ = nullptr;
  bal = nullptr;
  qr = nullptr;
  addr = nullptr;
  to = nullptr;
  amt = nullptr;
  all = nullptr;
  fee = nullptr;
  tree = nullptr;
  concept_entry = nullptr;
  chosen_line = nullptr;
  recv_label = nullptr;
  coins_tree = nullptr;
  tracking_note = nullptr;
  label_tx_button = nullptr;
  freeze_button = nullptr;
  unfreeze_button = nullptr;
  label_coin_button = nullptr;
  send_btn = nullptr;
  speed_up_button = nullptr;
  cancel_payment_button = nullptr;
  qr_img = QImage();
  setFocus(Qt::OtherFocusReason);
}

namespace {

// A worker's result reaches the GUI thread through Qt's event queue, whose
// locks live inside Qt and are invisible to ThreadSanitizer (Qt is not built
// with it). The worker posts while holding this lock and the GUI thread takes
// it before touching anything posted, so the hand-off is ordered by a lock
// the checker sees as well as by Qt's own.
std::mutex& handoff_lock() {
  static std::mutex lock;
  return lock;
}

// Runs fn on the GUI thread (posted to the application object, which outlives
// every window). False if the event loop refused it.
template <class Fn>
bool post_to_gui(Fn fn) {
  std::lock_guard hold(handoff_lock());
  return QMetaObject::invokeMethod(
      qApp,
      [fn = std::move(fn)]() mutable {
        { std::lock_guard seen(handoff_lock()); }
        fn();
      },
      Qt::QueuedConnection);
}

}  // namespace

void App::run_bg(std::function<std::function<void()>()> task) {
  status_->setText(QStringLiteral("Trabajando…"));
  QPointer<App> self(this);
  std::thread([self, task = std::move(task)]() mutable {
    std::string failure;
    try {
      std::function<void()> step = task();
      // A result for an App that is gone is dropped.
      bool posted = post_to_gui([self, step = std::move(step)]() mutable {
        if (!self) return;
        self->status_->clear();
        guarded(step);
      });
      if (posted) return;
      failure = "no se pudo entregar el resultado de la tarea";
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "fallo desconocido";
    }
    post_to_gui([self, failure] {
      if (!self) return;
      self->status_->clear();
      guarded([&] { self->dialogs_->error(self, QStringLiteral("Error"), QString::fromUtf8(failure)); });
    });
  }).detach();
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

}  // namespace gui
