// A desktop notification service for the tests: it takes the name
// org.freedesktop.Notifications on the session bus (a private bus the test
// runs under, dbus-run-session) and keeps every notification it is sent,
// as a desktop would show it. Interface thread only.
#pragma once

#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace gui_test {

struct Shown_notice {
  std::string app, title, body, entry;  // entry: the "desktop-entry" hint
  bool operator==(const Shown_notice&) const = default;
};

class NoticeCatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Serves on a connection of its own to the session bus; false from
  // serving() when there is no bus or the name is taken.
  NoticeCatcher();
  ~NoticeCatcher() override;
  bool serving() const { return serving_; }

  std::vector<Shown_notice> shown;

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }

 private:
  QDBusConnection bus_;
  bool serving_ = false;
};

}  // namespace gui_test
