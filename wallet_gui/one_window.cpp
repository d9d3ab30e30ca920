#include "wallet_gui/one_window.h"

#include <system_error>
#include <utility>

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "wallet_gui/dialogs.h"

namespace gui {
namespace {

// How long a second start waits to reach the first; past it, it only says
// the wallet is open.
constexpr int kRingTimeoutMs = 1000;

QString socket_path(const wallet::FolderLock& lock) {
  return QString::fromStdString((lock.dir() / OneWindow::SOCKET_NAME).string());
}

}  // namespace

std::unique_ptr<OneWindow> OneWindow::claim(Dialogs& dialogs) {
  std::optional<wallet::FolderLock> lock;
  try {
    lock = wallet::Session::claim_folder();
  } catch (const std::system_error&) {
    // No folder or no locks here: the wallet runs as it can, unguarded.
    return std::unique_ptr<OneWindow>(new OneWindow(std::nullopt));
  }
  if (lock->held()) return std::unique_ptr<OneWindow>(new OneWindow(std::move(lock)));
  // Whoever holds it listens here; nothing is ever written to it.
  QLocalSocket ring;
  ring.connectToServer(socket_path(*lock));
  if (ring.waitForConnected(kRingTimeoutMs)) ring.disconnectFromServer();
  dialogs.info(nullptr, QStringLiteral("Torvale Wallet"), QString::fromUtf8(ALREADY_OPEN));
  return nullptr;
}

OneWindow::OneWindow(std::optional<wallet::FolderLock> lock) : lock_(std::move(lock)) {}

OneWindow::~OneWindow() {
  // The socket file goes with the server, before the lock.
  delete server_;
}

void OneWindow::serve(QWidget* window) {
  window_ = window;
  if (server_ || !lock_) return;
  const QString path = socket_path(*lock_);
  // The lock is ours: a socket file there was left by a program that ended
  // without closing it.
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(4);
  QObject::connect(server_, &QLocalServer::newConnection, this, [this] { ring_answered(); });
  // Without the socket a second start still refuses; it cannot bring this
  // window forward, that is all.
  if (!server_->listen(path)) {
    delete server_;
    server_ = nullptr;
  }
}

void OneWindow::ring_answered() {
  // Each ring is answered by closing it unread.
  while (QLocalSocket* c = server_->nextPendingConnection()) {
    c->abort();
    c->deleteLater();
  }
  if (!window_) return;
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace gui
