#include "wallet_gui/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>


namespace gui {
namespace {

const char STATUS[] = "status";

// A status bar whose name is what it says.
class StatusAccessible final : public QAccessibleWidget {
 public:
  explicit StatusAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* status_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QLabel") || !object || object->objectName() != QLatin1String(STATUS))
    return nullptr;
  return new StatusAccessible(static_cast<QLabel*>(object));
}

}  // namespace

QLabel* status_line(QWidget* parent) {
  static const bool installed = [] {
    QAccessible::installFactory(status_factory);
    return true;
  }();
  (void)installed;
  // Named before anything asks for its accessible side, which is made once.
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(STATUS));
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace gui
