// The wallet's QApplication: the toolkit's own words in Spanish, "*" for
// masked characters, and failures that escape an action or a completion
// written to standard error while the program keeps running.
// Interface thread only.
#pragma once

#include <exception>
#include <string_view>

#include <QApplication>
#include <QTranslator>

namespace gui {

class Application : public QApplication {
 public:
  // Loads Qt's Spanish translations ("Aceptar", "Sí", "No", entry menus) and
  // installs the style. argc and argv must outlive the object, as for
  // QApplication.
  Application(int& argc, char** argv);

  // Dispatches as QApplication does; a failure thrown by the receiver is
  // reported on standard error and the event counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QTranslator qtbase_;
};

// Runs the event loop until the last window has closed, then ends the process
// at once with the loop's exit code: background tasks still running are
// abandoned, and no destructor runs that could race them.
[[noreturn]] void exec_and_exit(QApplication& app);

// Writes a failure that nobody caught to standard error, one line. The texts
// of the program's failures never carry a secret.
void report_uncaught(std::string_view what);

// Runs fn, reporting whatever it throws with report_uncaught.
template <class Fn>
void guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    report_uncaught(e.what());
  } catch (...) {
    report_uncaught("fallo desconocido");
  }
}

}  // namespace gui
