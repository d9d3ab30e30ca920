// The unlock screen: the password that opens the wallet file. A wrong one is
// said in an "Error" dialog and the screen stays. Interface thread only.
#pragma once

#include "wallet_gui/screen.h"
#include "wallet_gui/screen_context.h"

class QLineEdit;

namespace gui {

class UnlockScreen final : public Screen {
 public:
  UnlockScreen(const ScreenContext& ctx, QWidget* parent);
  // Gives the password entry the keyboard focus.
  void focus_first() override;
  // "Abrir", or Return in the password entry.
  void unlock();

 private:
  ScreenContext ctx_;
  QLineEdit* password_;
};

}  // namespace gui
