// A window opened on the BIP-84 reference account against the fake services
// (reference_wallet.h). Time zone three hours behind UTC. Interface thread
// only.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "gui_kit.h"
#include "reference_wallet.h"
#include "temp_home.h"

namespace gui_test {

// The rows of the history list, as shown.
inline std::vector<std::vector<std::string>> rows(QTreeWidget* tree) {
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = tree->topLevelItem(i);
    out.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
  }
  return out;
}

inline std::vector<std::string> fee_items(QComboBox* fee) {
  std::vector<std::string> out;
  for (int i = 0; i < fee->count(); ++i) out.push_back(fee->itemText(i).toStdString());
  return out;
}

class OpenWalletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "<-03>3", 1);
    tzset();

    serve_reference_wallet(services);
    app = std::make_unique<gui::App>(services.endpoints(), dialogs);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  }

  void TearDown() override {
    services.hold(false);
    if (app) wait_idle();
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Opens the wallet as setup and unlock end, and waits for the refresh.
  void open_and_refresh() {
    app->open(ABANDON, "");
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(app->st().has_value());
  }

  // The status line empties when a task completes.
  bool wait_idle() {
    return wait_until([&] { return status_text(*app).isEmpty(); });
  }

  // Until the requests it sends can be answered (the fake holds them).
  bool wait_held(int n) {
    return wait_until([&] { return services.held_requests() >= n; });
  }

  void click(const char* name) {
    auto* b = find<QPushButton>(*app, name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  std::string r(std::uint32_t i) const { return acc.address(0, i); }

  TempHome home;
  FakeServices services;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  const wallet::Account acc{ABANDON};
  std::unique_ptr<gui::App> app;

 private:
  std::optional<std::string> old_tz_;
};

}  // namespace gui_test
