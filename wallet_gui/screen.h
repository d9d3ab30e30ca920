// A screen of the window: the page in its body that the window replaces
// whole (setup, unlock, the open wallet). Interface thread only.
#pragma once

#include <memory>

#include <QObject>
#include <QWidget>

namespace gui {

class Screen : public QWidget {
 public:
  explicit Screen(QWidget* parent = nullptr) : QWidget(parent) {}

  // Gives the keyboard focus to the screen's first field, where reading
  // starts. Also before the window is shown: the window then gives it the
  // focus when it takes the keyboard.
  virtual void focus_first() = 0;

  // The context of every connection into this screen and of every late task
  // result for it. It goes when the window takes the screen away (retire),
  // and otherwise before the screen's widgets die (a list signals as it
  // dies), so that no slot reaches a screen no longer shown or half gone.
  QObject* links() const { return links_.get(); }
  void retire() { links_.reset(); }

 private:
  std::unique_ptr<QObject> links_ = std::make_unique<QObject>();
};

}  // namespace gui
