// Keeps the keyboard focus where the user left it while a screen refills
// what it shows. Refilling a list drops its selection for a moment, which
// greys the buttons that act on it; a greyed button loses the focus to the
// next control in the chain, and the user would be left somewhere else (for
// a keyboard or screen reader user, lost). Interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

namespace gui {

class FocusKeeper {
 public:
  // Notes the control of area's window that has (or gets back with the
  // window) the focus, when it is inside area.
  explicit FocusKeeper(QWidget* area);
  // Gives that control the focus again if it moved away from it and the
  // control is still there, shown and enabled.
  ~FocusKeeper();

  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  QPointer<QWidget> had_;
};

}  // namespace gui
