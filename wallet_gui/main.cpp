// The program's entry: process protections first, then the window, and the
// event loop until it is closed.
#include "wallet_core/secrets/process_guard.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"

int main(int argc, char** argv) {
  // Before any secret exists: no core file and no other process of the user
  // reading this one's memory. Where the system refuses, the wallet still runs.
  wallet::disable_core_dumps();
  gui::Application application(argc, argv);
  gui::App app;
  app.show();
  gui::exec_and_exit(application);
}
