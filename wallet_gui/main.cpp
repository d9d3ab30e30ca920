// The program's entry: process protections first, then the wallet's folder
// claimed for this program (a second start brings the first window forward
// and ends), then the window, and the event loop until it is closed.
#include "wallet_core/secrets/process_guard.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/one_window.h"

int main(int argc, char** argv) {
  // Before any secret exists: no core file and no other process of the user
  // reading this one's memory. Where the system refuses, the wallet still runs.
  wallet::disable_core_dumps();
  gui::Application application(argc, argv);
  const std::shared_ptr<gui::Dialogs> dialogs = gui::message_boxes();
  const std::unique_ptr<gui::OneWindow> one = gui::OneWindow::claim(*dialogs);
  if (!one) return 0;
  gui::App app(wallet::Endpoints{}, dialogs);
  one->serve(&app);
  app.show();
  gui::exec_and_exit(application);
}
