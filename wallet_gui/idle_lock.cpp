#include "wallet_gui/idle_lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "wallet_gui/application.h"

namespace gui {
namespace {

bool is_input(QEvent::Type t) {
  switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove: return true;
    default: return false;
  }
}

// True when w is window or lies in it, or in a dialog or menu it owns.
bool belongs_to(const QWidget* w, const QWidget* window) {
  for (; w; w = w->parentWidget())
    if (w == window) return true;
  return false;
}

}  // namespace

IdleLock::IdleLock(QWidget* window, std::chrono::milliseconds after, std::function<void()> on_idle)
    : QObject(window), window_(window), on_idle_(std::move(on_idle)) {
  timer_.setSingleShot(true);
  timer_.setInterval(after);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { guarded(on_idle_); });
  // Input goes to whichever widget has the focus or the pointer; one filter
  // on the application sees it all, and keeps what belongs to this window.
  QCoreApplication::instance()->installEventFilter(this);
  timer_.start();
}

void IdleLock::set_after(std::chrono::milliseconds after) {
  timer_.setInterval(after);
  timer_.start();
}

bool IdleLock::eventFilter(QObject* watched, QEvent* event) {
  if (is_input(event->type()) && watched->isWidgetType() && belongs_to(static_cast<QWidget*>(watched), window_))
    timer_.start();
  return false;
}

}  // namespace gui
