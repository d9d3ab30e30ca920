// A payment this computer replaced is offered for no second replacement,
// even when the services hide the replacement and list the payment as still
// waiting: its row leaves "Acelerar pago" and "Cancelar pago" grey and says
// which payment took its place. Real widgets offscreen over services on
// 127.0.0.1 that hide the cancellation.
#include <QPushButton>
#include <QTreeWidget>

#include <gmock/gmock.h>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

class ReplacedRowTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    open_and_refresh();
  }
  void refresh() {
    app->refresh();
    ASSERT_TRUE(wait_idle());
  }
  // The services list tx, which spent coin A, as waiting.
  void show_waiting(const wallet::BuiltTx& tx) {
    const wallet::Json spend = {
        {"txid", tx.txid.hex()},
        {"vin", wallet::Json::array({{{"prevout", {{"value", 1000000}, {"scriptpubkey_address", r(0)}}}}})},
        {"vout", wallet::Json::array({{{"value", tx.amount}, {"scriptpubkey_address", OUTSIDE}},
                                      {{"value", tx.change}, {"scriptpubkey_address", acc.address(1, 0)}}})},
        {"status", {{"confirmed", false}}}};
    services.set_report(r(0), {{"used", true},
                               {"utxos", wallet::Json::array()},
                               {"txs", wallet::Json::array({receipt_tx(TX_A, r(0), 1000000, 1700000000), spend})}});
  }
  void select(const wallet::Txid& txid) {
    QTreeWidget* tree = screen::tree(*app);
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(1).toStdString() == txid.hex()) tree->topLevelItem(i)->setSelected(true);
  }
  QPushButton* button(const char* name) { return find<QPushButton>(*app, name); }
};

TEST_F(ReplacedRowTest, ACancelledPaymentTheServicesStillListIsOfferedNoSpeedUp) {
  wallet::Session& s = app->session();
  const std::optional<wallet::PaymentPlan> plan = s.plan_payment({OUTSIDE, "0.002", false, "2"});
  const wallet::Payment paid = *s.sign_payment((*s.check_task(*plan))());
  s.sent(s.send_task(paid)());
  show_waiting(paid.tx);
  refresh();
  select(paid.tx.txid);
  EXPECT_TRUE(button("speedUpButton")->isEnabled());
  EXPECT_EQ(button("speedUpButton")->toolTip(), QString());

  // Cancelled; the services never show it.
  const wallet::StuckPayment stuck = (*s.stuck_task(paid.tx.txid))();
  const std::optional<wallet::Bump> cancel =
      s.sign_replacement((*s.plan_replacement(stuck, wallet::BumpKind::cancel, 20))());
  const wallet::Txid cancel_id = s.sent(s.send_task(cancel->payment)()).txid;
  refresh();

  select(paid.tx.txid);
  EXPECT_FALSE(button("speedUpButton")->isEnabled());
  EXPECT_FALSE(button("cancelPaymentButton")->isEnabled());
  EXPECT_THAT(button("speedUpButton")->toolTip().toStdString(),
              ::testing::HasSubstr("Este pago ya se ha sustituido por " + cancel_id.hex()));
  EXPECT_EQ(button("cancelPaymentButton")->toolTip(), button("speedUpButton")->toolTip());
  // A click does nothing at all.
  dialogs->shown.clear();
  QTest::mouseClick(button("speedUpButton"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(services.broadcasts().size(), 2u);
}

}  // namespace
}  // namespace gui_test
