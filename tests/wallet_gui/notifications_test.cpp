// The desktop notifications, as a desktop receives them on the session bus
// (the test's own, under dbus-run-session), while the window keeps itself up
// to date against the real local services: a payment arriving is told once
// with its amount, one of the wallet's own payments confirmed is told once,
// the refreshes after tell nothing again, and while the window is locked
// nothing tells an amount.
#include <QSignalSpy>

#include "local_network.h"
#include "notice_catcher.h"
#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(catcher.serving()) << "no session bus of the test's own"; }
  void TearDown() override {
    if (app) wait_until([&] { return !app->refreshing(); });
  }

  // Until n more refreshes have been applied.
  bool refreshes(int n) {
    const int until = static_cast<int>(applied->count()) + n;
    return wait_until([&] { return applied->count() >= until; }, 20000);
  }

  TempHome home;
  LocalNetwork net;
  NoticeCatcher catcher;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  const wallet::Account& acc = reference_account();
  std::unique_ptr<gui::App> app;
  std::unique_ptr<QSignalSpy> applied;
};

TEST_F(NotificationsTest, APaymentArrivingAndOneOfOursConfirmedAreToldOnceAndWithoutAmountWhileLocked) {
  net.pay(acc.address(0, 0), 100'000, true);
  app = std::make_unique<gui::App>(net.endpoints(), dialogs);
  applied = std::make_unique<QSignalSpy>(app.get(), &gui::App::refreshed_applied);
  app->show();
  app->open(ABANDON, "");
  app->set_quiet_refresh_every(std::chrono::milliseconds(50));
  ASSERT_TRUE(refreshes(3));
  EXPECT_TRUE(catcher.shown.empty()) << "what was there when the wallet opened is no news";

  // A payment arrives: the quiet refresh finds it, the desktop is told once.
  net.pay(acc.address(0, 1), 250'000, false);
  ASSERT_TRUE(wait_until([&] { return !catcher.shown.empty(); }, 20000));
  EXPECT_EQ(catcher.shown.at(0), (Shown_notice{"Torvale Wallet", "Pago recibido",
                                               "Ha llegado un pago de 0.00250000 BTC a tu wallet.", "torvale_wallet"}));

  // A payment of ours, then a block: its confirmation is told once (the
  // payment received confirming with it is no new arrival).
  wallet::Session& s = app->session();
  const std::optional<wallet::PaymentPlan> plan = s.plan_payment({OUTSIDE, "0.0001", false, "2"});
  ASSERT_TRUE(plan);
  const std::optional<wallet::CoinCheckTask> check = s.check_task(*plan);
  ASSERT_TRUE(check);
  const std::optional<wallet::Payment> payment = s.sign_payment((*check)());
  ASSERT_TRUE(payment);
  app->commit(*payment);
  ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); })) << "sent";
  ASSERT_EQ(dialogs->shown[0].title, "Enviada") << dialogs->shown[0];
  ASSERT_TRUE(refreshes(2));
  EXPECT_EQ(catcher.shown.size(), 1u) << "sending is no news";
  net.mine();
  ASSERT_TRUE(wait_until([&] { return catcher.shown.size() >= 2; }, 20000));
  EXPECT_EQ(catcher.shown.at(1),
            (Shown_notice{"Torvale Wallet", "Pago confirmado",
                          "Tu pago de " + wallet::btc(payment->tx.amount + payment->tx.fee) + " BTC ya está confirmado.",
                          "torvale_wallet"}));

  // The next refreshes tell nothing again.
  ASSERT_TRUE(refreshes(4));
  EXPECT_EQ(catcher.shown.size(), 2u);

  // Locked, the window still watches; what it tells names no amount.
  app->lock();
  net.pay(acc.address(0, 2), 7'000, false);
  ASSERT_TRUE(wait_until([&] { return catcher.shown.size() >= 3; }, 20000));
  EXPECT_EQ(catcher.shown.at(2),
            (Shown_notice{"Torvale Wallet", "Pago recibido", "Ha llegado un pago a tu wallet.", "torvale_wallet"}));
  ASSERT_TRUE(refreshes(3));
  EXPECT_EQ(catcher.shown.size(), 3u);
  EXPECT_EQ(dialogs->shown.size(), 1u) << "no dialog came of any of it";
}

}  // namespace
}  // namespace gui_test
