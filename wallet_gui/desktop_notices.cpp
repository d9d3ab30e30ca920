#include "wallet_gui/desktop_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

namespace gui {
namespace {

// A session bus the environment names. Without one the D-Bus library would
// try to start a bus of its own for the session, which is no business of a
// wallet's.
bool session_bus_named() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace

void notify_desktop(const wallet::Notice& n) {
  if (!session_bus_named()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The entry pairs the notification with the program's menu entry and icon.
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("torvale_wallet"));
  call << QStringLiteral("Torvale Wallet") << 0u << QStringLiteral("torvale_wallet")
       << QString::fromStdString(n.title) << QString::fromStdString(n.body) << QStringList() << hints
       << static_cast<qint32>(-1);
  // The id it answers is of no use here: nothing is replaced or closed.
  bus.send(call);
}

}  // namespace gui
