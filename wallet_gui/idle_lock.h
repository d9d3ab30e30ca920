// A watch for a window left alone: after a set time without keyboard or
// mouse input to the window or to a dialog over it, it calls its action once;
// any such input starts the time again. Interface thread only.
#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

class QWidget;

namespace gui {

class IdleLock final : public QObject {
 public:
  // Watches every input to window (and to the windows it owns) from now on;
  // becomes a child of window. on_idle runs on the interface thread.
  IdleLock(QWidget* window, std::chrono::milliseconds after, std::function<void()> on_idle);
  // Changes the time and starts it again.
  void set_after(std::chrono::milliseconds after);
  // Starts the time again, as input does.
  void reset() { timer_.start(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QTimer timer_;
  std::function<void()> on_idle_;
};

}  // namespace gui
