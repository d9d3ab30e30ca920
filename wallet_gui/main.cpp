// The program's entry: the window, and the event loop until it is closed.
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"

int main(int argc, char** argv) {
  gui::Application application(argc, argv);
  gui::App app;
  app.show();
  gui::exec_and_exit(application);
}
