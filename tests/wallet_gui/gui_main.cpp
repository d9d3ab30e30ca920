// The main of every window test: the wallet's own QApplication on the
// offscreen platform, then the tests. The process ends with _Exit, as the
// program does, so a background task still running cannot race the teardown.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QtGlobal>

#include "wallet_gui/application.h"

namespace {

QtMessageHandler qt_default = nullptr;

// The offscreen platform warns that it cannot pass size hints to a window
// manager it does not have; that says nothing about the program.
void quiet_platform(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (msg.contains(QLatin1String("propagateSizeHints"))) return;
  qt_default(type, ctx, msg);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qt_default = qInstallMessageHandler(quiet_platform);
  testing::InitGoogleTest(&argc, argv);
  gui::Application application(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
