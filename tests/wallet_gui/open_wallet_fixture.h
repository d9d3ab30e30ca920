// A window opened on the BIP-84 reference account against the fake services,
// which report: receive 0 with a confirmed coin of 1 000 000 sat and a payment
// of 20 000 sat + 141 fee in its history, receive 2 with an unconfirmed coin
// of 500 000 sat (so receive 1 is skipped and the next address is index 3),
// and fees 20/10/5/2. Time zone three hours behind UTC. Interface thread only.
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

#include "fake_services.h"
#include "funding_tx.h"
#include "gui_kit.h"
#include "temp_home.h"

namespace gui_test {

// An address outside the wallet (BIP-173's example).
inline const std::string OUTSIDE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
// The reference account; built once, as deriving it is slow.
inline const wallet::Account& reference_account() {
  static const wallet::Account acc{ABANDON};
  return acc;
}
// The coins' transactions are real, so that they pass the check against
// their previous transaction; TX_C only appears in the history.
inline const bitcoin::Transaction FUND_A = test_tx::funding(reference_account().address(0, 0), 1000000, 0xaa);
inline const bitcoin::Transaction FUND_B = test_tx::funding(reference_account().address(0, 2), 500000, 0xbb);
inline const std::string TX_A = bitcoin::txid(FUND_A), TX_B = bitcoin::txid(FUND_B), TX_C(64, 'c');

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

    wallet::Json pay_out = {
        {"txid", TX_C},
        {"vin", wallet::Json::array({{{"prevout", {{"value", 20141}, {"scriptpubkey_address", r(0)}}}}})},
        {"vout", wallet::Json::array({{{"value", 20000}, {"scriptpubkey_address", OUTSIDE}}})},
        {"status", {{"confirmed", true}, {"block_time", 1690000000}}}};
    services.set_report(r(0), {{"used", true},
                               {"utxos", wallet::Json::array({coin_item(TX_A, 0, 1000000, true)})},
                               {"txs", wallet::Json::array({receipt_tx(TX_A, r(0), 1000000, 1700000000), pay_out})}});
    services.set_report(r(2), {{"used", true},
                               {"utxos", wallet::Json::array({coin_item(TX_B, 0, 500000, false)})},
                               {"txs", wallet::Json::array({receipt_tx(TX_B, r(2), 500000, 0)})}});
    services.add_tx(test_tx::hex_of(FUND_A));
    services.add_tx(test_tx::hex_of(FUND_B));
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
