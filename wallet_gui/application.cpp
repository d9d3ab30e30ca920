/*
 * Keeps the program running when an event handler throws, and ends it without running destructors.
 * Events pass through notify, whose catch blocks hand the failure's text to report_uncaught, while
 * exec_and_exit runs the loop and leaves through _Exit.
 */
#include "wallet_gui/application.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QLibraryInfo>
#include <QProxyStyle>

namespace gui {
namespace {

// Masked entries show "*" whatever the platform style would use.
class WalletStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // The second folder is tried when the first load fails; if both fail, no translator is installed
  // and the program still starts.
  if (qtbase_.load(QStringLiteral("qtbase_es"), dir) ||
      qtbase_.load(QStringLiteral("qtbase_es"), QStringLiteral("/usr/share/qt6/translations")))
    installTranslator(&qtbase_);
  setStyle(new WalletStyle);  // the application takes ownership
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    report_uncaught(e.what());
  } catch (...) {
    report_uncaught("fallo desconocido");
  }
  return false;
}

void exec_and_exit(QApplication& app) {
  const int rc = app.exec();
  // _Exit need not flush stdio buffers, so output still held in them could be lost without these
  // two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}

void report_uncaught(std::string_view what) {
  std::string line = "torvale_wallet: fallo no controlado: ";
  line += what;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace gui
