/*
 * Puts the catcher on the session bus for as long as it lives: the constructor exports the object
 * and then claims the name, Notify appends each call to shown for the test to read, and the
 * destructor gives both back before closing the connection.
 */
#include "notice_catcher.h"

namespace gui_test {

namespace {
const char NAME[] = "org.freedesktop.Notifications";
const char CONNECTION[] = "notice-catcher";
}  // namespace

NoticeCatcher::NoticeCatcher()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(CONNECTION))) {
  // Each step runs only if the one before succeeded, so the name is claimed last, once calls can
  // be answered.
  serving_ = bus_.isConnected() &&
             bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                 QDBusConnection::ExportAllSlots) &&
             bus_.registerService(QString::fromLatin1(NAME));
}

NoticeCatcher::~NoticeCatcher() {
  if (serving_) {
    bus_.unregisterService(QString::fromLatin1(NAME));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  }
  QDBusConnection::disconnectFromBus(QString::fromLatin1(CONNECTION));
}

uint NoticeCatcher::Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
                           const QStringList&, const QVariantMap& hints, int) {
  shown.push_back({app_name.toStdString(), summary.toStdString(), body.toStdString(),
                   hints.value(QStringLiteral("desktop-entry")).toString().toStdString()});
  // The id is the count after the push: 1 for the first notice, and never 0.
  return static_cast<uint>(shown.size());
}

}  // namespace gui_test
