// The window's background tasks end whatever the services do: "Actualizar"
// pressed while a refresh runs joins it, and a broadcast whose answer
// trickles in for ever is cut by the deadline, frees the send button (on a
// screen opened again after a lock too) and says to refresh before trying
// again.
#include <QLineEdit>
#include <QPushButton>

#include <chrono>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

class BoundedTasksTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    if (HasFatalFailure()) return;
    // The same services with a deadline of three seconds per request: short
    // enough to wait out, long enough for a refresh on a loaded machine.
    wallet::Endpoints ep = services.endpoints();
    ep.timeout = std::chrono::seconds(3);
    app = std::make_unique<gui::App>(ep, dialogs);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    open_and_refresh();
  }
};

TEST_F(BoundedTasksTest, ARefreshAskedForWhileOneRunsJoinsIt) {
  services.hold(true);
  click("refresh");
  // Its first flight: receive batches 0 and 1, change batch 0.
  ASSERT_TRUE(wait_held(3));
  const int asked = services.address_requests();
  click("refresh");
  click("refresh");
  QTest::qWait(300);
  EXPECT_EQ(services.address_requests(), asked) << "a second refresh started";
  services.hold(false);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(dialogs->shown.empty());
  // Once it has ended, a press starts the next.
  const int ended = services.address_requests();
  click("refresh");
  ASSERT_TRUE(wait_idle());
  EXPECT_GT(services.address_requests(), ended);
}

TEST_F(BoundedTasksTest, ABroadcastCutByTheDeadlineFreesTheSendButtonEvenAfterALock) {
  write_wallet(ABANDON, "", "contraseña segura");
  services.drip_broadcasts(true);
  dialogs->answer = true;  // the confirmation
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  screen::amt(*app)->setText(QStringLiteral("0.001"));
  screen::fee(*app)->setEditText(QStringLiteral("10 (normal)"));
  click("send");
  ASSERT_TRUE(wait_until([&] { return services.broadcasts().size() == 1; }));
  // Locked and opened again while the answer trickles in.
  click("lock");
  find<QLineEdit>(*app, "unlock_password")->setText(QString::fromUtf8("contraseña segura"));
  click("open");
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1], (Shown{"error", "Error", wallet::SENT_UNKNOWN}));
  auto* send = find<QPushButton>(*app, "send");
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(app->paying());
}

}  // namespace
}  // namespace gui_test
