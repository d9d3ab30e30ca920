// One window per wallet, as the program starts: the first start holds the
// wallet's folder and clears what a killed save left; a second start says
// "La wallet ya está abierta" and brings the first window forward through a
// socket only the owner can reach, which reads nothing it is sent. Real
// widgets offscreen, real files and a real local socket in a temporary HOME.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QLocalSocket>

#include <gtest/gtest.h>

#include "gui_kit.h"
#include "temp_home.h"
#include "wallet_gui/one_window.h"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

fs::path socket_file() { return wallet::DATA_DIR() / gui::OneWindow::SOCKET_NAME; }

TEST(OneWindowTest, ASecondStartSaysTheWalletIsOpenAndBringsTheFirstWindowForward) {
  TempHome home;
  fs::create_directories(wallet::DATA_DIR());
  std::ofstream(wallet::DATA_DIR() / ".labels.json.Ab12Cd") << "a medias";

  Recorder first_dialogs;
  std::unique_ptr<gui::OneWindow> first = gui::OneWindow::claim(first_dialogs);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first_dialogs.shown.empty());
  EXPECT_FALSE(fs::exists(wallet::DATA_DIR() / ".labels.json.Ab12Cd")) << "left by a killed save";
  gui::App app(wallet::Endpoints{}, std::make_shared<Recorder>());
  first->serve(&app);
  app.showMinimized();
  ASSERT_TRUE(app.isMinimized());
  // Only the owner reaches the socket.
  struct stat st {};
  ASSERT_EQ(::stat(socket_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(::stat(wallet::DATA_DIR().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Recorder second_dialogs;
  EXPECT_EQ(gui::OneWindow::claim(second_dialogs), nullptr);
  ASSERT_EQ(second_dialogs.shown.size(), 1u);
  EXPECT_EQ(second_dialogs.shown[0], (Shown{"info", "Torvale Wallet", "La wallet ya está abierta"}));
  EXPECT_TRUE(wait_until([&] { return !app.isMinimized(); }, 5000)) << "the first window comes forward";
  EXPECT_TRUE(app.isVisible());
  EXPECT_TRUE(first_dialogs.shown.empty()) << "the first window is told nothing";
}

TEST(OneWindowTest, WhatARingSaysIsNeverRead) {
  TempHome home;
  Recorder dialogs;
  std::unique_ptr<gui::OneWindow> one = gui::OneWindow::claim(dialogs);
  ASSERT_NE(one, nullptr);
  QWidget window;
  one->serve(&window);
  // A client that talks and stays: cut off at once, whatever it sends.
  QLocalSocket talker;
  talker.connectToServer(QString::fromStdString(socket_file().string()));
  ASSERT_TRUE(talker.waitForConnected(5000));
  talker.write(QByteArray(64 << 10, 'x'));
  talker.flush();
  EXPECT_TRUE(wait_until([&] { return talker.state() == QLocalSocket::UnconnectedState; }, 5000));
  EXPECT_TRUE(window.isVisible()) << "a ring only brings the window forward";
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(OneWindowTest, AFirstStartAfterACrashTakesTheFolderBack) {
  TempHome home;
  Recorder dialogs;
  {
    std::unique_ptr<gui::OneWindow> crashed = gui::OneWindow::claim(dialogs);
    ASSERT_NE(crashed, nullptr);
  }
  // The program ends with _Exit, so its socket file stays behind; a plain
  // file in its place is no obstacle either.
  std::ofstream(socket_file()) << "resto";
  std::unique_ptr<gui::OneWindow> next = gui::OneWindow::claim(dialogs);
  ASSERT_NE(next, nullptr);
  QWidget window;
  next->serve(&window);
  window.showMinimized();
  EXPECT_EQ(gui::OneWindow::claim(dialogs), nullptr);
  EXPECT_TRUE(wait_until([&] { return !window.isMinimized(); }, 5000)) << "the new socket answers";
}

}  // namespace
}  // namespace gui_test
