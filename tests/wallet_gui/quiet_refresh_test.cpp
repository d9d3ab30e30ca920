// The window keeps itself up to date: a quiet refresh comes by itself, never
// while another refresh runs, says a failure in the status line rather than
// a dialog, leaves the user's place in the window as it was, goes on while
// locked, and is no input: the idle lock still comes on time.
#include <QPushButton>
#include <QTabWidget>

#include <gmock/gmock.h>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

using std::chrono::milliseconds;
using ::testing::StartsWith;

class QuietRefreshTest : public OpenWalletTest {
 protected:
  // Until the fake services have been asked for addresses n more times.
  bool asked(int n) {
    const int until = services.address_requests() + n;
    return wait_until([&] { return services.address_requests() >= until; }, 20000);
  }
  // Until no refresh runs.
  bool settled() {
    return wait_until([&] { return !app->refreshing(); });
  }
};

TEST_F(QuietRefreshTest, ComesByItselfOneAtATimeWithoutTrabajando) {
  open_and_refresh();
  app->set_quiet_refresh_every(milliseconds(20));
  ASSERT_TRUE(asked(1)) << "a refresh nobody asked for";

  // Held on the way: however many periods pass, no second one starts. Each
  // refresh asks the fees once, at its start: one may have started since
  // the hold, no more.
  const int fees_at_hold = services.fee_requests();
  services.hold(true);
  ASSERT_TRUE(wait_until([&] { return app->refreshing() && services.held_requests() > 0; }));
  QTest::qWait(300);
  EXPECT_LE(services.fee_requests(), fees_at_hold + 1) << "a second refresh started";
  EXPECT_EQ(status_text(*app), QString()) << "quiet: no \"Trabajando…\"";
  services.hold(false);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(asked(1)) << "the next one, after the held one ended";
  EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(QuietRefreshTest, AFailureShowsInTheStatusLineAndTheNextSuccessClearsIt) {
  open_and_refresh();
  services.fail_everything(true);
  app->set_quiet_refresh_every(milliseconds(20));
  ASSERT_TRUE(wait_until([&] { return !status_text(*app).isEmpty(); }));
  EXPECT_THAT(status_text(*app).toStdString(), StartsWith("No se ha podido actualizar: "));
  EXPECT_TRUE(dialogs->shown.empty()) << "never a dialog for a refresh nobody asked for";
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)")
      << "the last state stays";
  services.fail_everything(false);
  ASSERT_TRUE(wait_until([&] { return status_text(*app).isEmpty(); }));
  // The user's own refresh still says its failure in a dialog.
  services.fail_everything(true);
  app->set_quiet_refresh_every(gui::App::QUIET_REFRESH_EVERY);
  ASSERT_TRUE(settled());
  click("refresh");
  ASSERT_TRUE(settled());
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, "error");
}

TEST_F(QuietRefreshTest, LeavesTheUsersPlaceAsItWas) {
  open_and_refresh();
  // The user has moved on: a new address handed out, a row selected, a rate
  // typed, another chosen before that.
  click("new_address");
  click("new_address");
  ASSERT_EQ(app->recv(), 5u);
  QTreeWidget* tree = screen::tree(*app);
  tree->setCurrentItem(tree->topLevelItem(1));
  ASSERT_EQ(tree->selectedItems().size(), 1);
  screen::fee(*app)->setEditText(QStringLiteral("7"));

  services.set_fees({{"fast", 30}, {"normal", 15}, {"slow", 6}, {"economy", 3}});
  app->set_quiet_refresh_every(milliseconds(20));
  ASSERT_TRUE(asked(1));
  ASSERT_TRUE(settled());
  EXPECT_EQ(app->recv(), 5u) << "the address handed out stays";
  ASSERT_EQ(tree->selectedItems().size(), 1);
  EXPECT_EQ(tree->selectedItems()[0]->text(1).toStdString(), TX_A);
  EXPECT_EQ(tree->currentItem(), tree->selectedItems()[0]);
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "7") << "the rate typed stays";
  EXPECT_EQ(fee_items(screen::fee(*app)),
            (std::vector<std::string>{"30 (fast)", "15 (normal)", "6 (slow)", "3 (economy)"}));
  // A choice from the list stays that choice, at its new number.
  screen::fee(*app)->setCurrentIndex(0);
  ASSERT_TRUE(asked(1));
  ASSERT_TRUE(settled());
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "30 (fast)");

  // The user's own refresh starts over, as it always did.
  app->set_quiet_refresh_every(gui::App::QUIET_REFRESH_EVERY);
  click("refresh");
  ASSERT_TRUE(settled());
  EXPECT_EQ(app->recv(), 3u);
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "15 (normal)");
  EXPECT_TRUE(tree->selectedItems().isEmpty());
}

TEST_F(QuietRefreshTest, GoesOnWhileLockedAndNeverPutsOffTheIdleLock) {
  open_and_refresh();
  app->set_idle_lock_after(milliseconds(600));
  app->set_quiet_refresh_every(milliseconds(20));
  ASSERT_TRUE(asked(3));
  ASSERT_TRUE(wait_until([&] { return app->acc() == nullptr; }, 10000)) << "the idle lock never came";
  EXPECT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  // Still watching, locked.
  ASSERT_TRUE(asked(2));
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_TRUE(dialogs->shown.empty());
}

}  // namespace
}  // namespace gui_test
