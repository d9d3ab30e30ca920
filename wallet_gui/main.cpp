// The program's entry: the window, and the event loop until it is closed.
#include <cstdio>
#include <cstdlib>

#include "wallet_gui/app.h"
#include "wallet_gui/application.h"

int main(int argc, char** argv) {
  gui::Application application(argc, argv);
  int rc = 0;
  {
    gui::App app;
    app.show();
    rc = application.exec();
    // Closing the window ends the program at once: background tasks still
    // running are abandoned, never waited for, and no destructor races them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
  }
}
