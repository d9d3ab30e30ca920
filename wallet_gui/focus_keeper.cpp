#include "wallet_gui/focus_keeper.h"

namespace gui {

FocusKeeper::FocusKeeper(QWidget* area) {
  // The window's own record, not the application's: the window may not have
  // the keyboard right now (a dialog just closed), and gets this back.
  QWidget* w = area->window()->focusWidget();
  if (w && area->isAncestorOf(w)) had_ = w;
}

FocusKeeper::~FocusKeeper() {
  if (!had_ || had_->window()->focusWidget() == had_) return;
  if (had_->isEnabled() && had_->isVisible()) had_->setFocus(Qt::OtherFocusReason);
}

}  // namespace gui
