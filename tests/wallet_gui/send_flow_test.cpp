// The send flow against the fake services: the order of its checks and their
// messages, the confirmation text, what is sent, and what follows a
// broadcast. The wallet holds 1 000 000 sat (confirmed) and 500 000 sat
// (unconfirmed); the fee box reads "10 (normal)" after the refresh.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gmock/gmock.h>

#include "open_wallet_fixture.h"
#include "wallet_gui/format.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;

const std::string MINIMUM = "Importe por debajo del mínimo (546 sat) o saldo insuficiente";
const std::string WARNING = "Las transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?";

std::string confirmation(const std::string& amount, const std::string& to, const std::string& fee,
                         const std::string& change) {
  return "Enviar " + amount + " BTC a\n" + to + "\n\nComisión: " + fee + " BTC\nCambio: " + change +
         " BTC\n\n" + WARNING;
}

class SendFlowTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    if (HasFatalFailure()) return;
    open_and_refresh();
    dialogs->answer = false;  // no confirmation unless a test says yes
  }
  void fill(const std::string& to, const std::string& amt, const std::string& fee, bool all = false) {
    screen::to(*app)->setText(QString::fromStdString(to));
    screen::amt(*app)->setText(QString::fromStdString(amt));
    screen::fee(*app)->setEditText(QString::fromStdString(fee));
    screen::all(*app)->setChecked(all);
  }
  void press_send() { click("send"); }
};

TEST_F(SendFlowTest, RefusalsInTheOrderOfTheChecks) {
  struct Case {
    const char* why;
    std::string to, amt, fee;
    bool all;
    std::string message;  // empty: only checked to be a non-empty text
  };
  const Case cases[] = {
      {"rate just below 1", OUTSIDE, "0.001", "0.999", false, "Comisión inválida"},
      {"rate just above 2000", OUTSIDE, "0.001", "2000.01", false, "Comisión inválida"},
      {"rate too large to hold", OUTSIDE, "0.001", "1e999", false, "Comisión inválida"},
      {"negative rate", OUTSIDE, "0.001", "-5 (fast)", false, "Comisión inválida"},
      {"empty fee box", OUTSIDE, "0.001", "", false, "Indica una comisión (sat/vB)"},
      {"blank fee box", OUTSIDE, "0.001", " \t\u00a0 ", false, "Indica una comisión (sat/vB)"},
      {"unreadable rate", OUTSIDE, "0.001", "rápida (fast)", false, "La comisión no es un número: «rápida»"},
      {"unreadable amount before the out-of-range rate", OUTSIDE, "mucho", "0.5", false,
       "El importe no es un número: «mucho»"},
      {"empty amount", OUTSIDE, "", "10", false, "Falta el importe"},
      {"decimal comma", OUTSIDE, "0,001", "10", false,
       "El importe lleva coma decimal; escribe los decimales con punto: «0,001»"},
      {"decimal comma in the rate", OUTSIDE, "0.001", "12,5", false,
       "La comisión lleva coma decimal; escribe los decimales con punto: «12,5»"},
      {"more than the coins hold", OUTSIDE, "0.1", "10", false, "Saldo insuficiente"},
      {"545 sat", OUTSIDE, "0.00000545", "10 (normal)", false, MINIMUM},
      {"zero", OUTSIDE, "0", "10", false, MINIMUM},
      {"negative amount", OUTSIDE, "-0.001", "10", false, MINIMUM},
      {"send-all still checks the rate, not the amount", OUTSIDE, "nada", "0.5", true, "Comisión inválida"},
      {"destination that does not decode", "bc1 no es una dirección", "0.001", "10", false, ""},
      {"another network's address", "tb1qw508d6qejxtdg4y5r3zarvary0c5xwvwsfuw", "0.001", "10", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dialogs->shown.clear();
    fill(c.to, c.amt, c.fee, c.all);
    press_send();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "error");
    EXPECT_EQ(dialogs->shown[0].title, "Error");
    if (!c.message.empty()) EXPECT_EQ(dialogs->shown[0].text, c.message);
    EXPECT_FALSE(dialogs->shown[0].text.empty());
    EXPECT_EQ(status_text(*app), QString());
  }
  EXPECT_TRUE(services.broadcasts().empty());
}

TEST_F(SendFlowTest, BoundsOfTheRateAndTheMinimumAreAccepted) {
  // One coin of 1 000 000 covers each of these; 141 vbytes with change.
  struct Case {
    std::string amt, fee, amount, fee_btc, change;
  };
  const Case cases[] = {
      {"0.001", "1", "0.00100000", "0.00000141", "0.00899859"},
      {"0.001", "2000", "0.00100000", "0.00282000", "0.00618000"},
      {"0.00000546", "10 (normal)", "0.00000546", "0.00001410", "0.00998044"},
      {" 1e-3 ", "+1.5", "0.00100000", "0.00000212", "0.00899788"},
      {"\u00a00.001\u2003", "\u00a05\u00a0(slow)", "0.00100000", "0.00000705", "0.00899295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amt + " at " + c.fee);
    dialogs->shown.clear();
    fill(OUTSIDE, c.amt, c.fee);
    press_send();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0],
              (Shown{"question", "Confirmar envío", confirmation(c.amount, OUTSIDE, c.fee_btc, c.change)}));
  }
  EXPECT_TRUE(services.broadcasts().empty());
  EXPECT_EQ(status_text(*app), QString());
}

TEST_F(SendFlowTest, DestinationIsTrimmedForBuildingAndInTheConfirmation) {
  fill("  \t" + OUTSIDE + "  ", "0.001", "10 (normal)");
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].text, confirmation("0.00100000", OUTSIDE, "0.00001410", "0.00898590"));
}

TEST_F(SendFlowTest, SendAllIgnoresTheAmountEntry) {
  fill(OUTSIDE, "no se lee", "10 (normal)", true);
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  // Both coins, one output: 178 vbytes at 10 sat/vB.
  EXPECT_EQ(dialogs->shown[0].text, confirmation("0.01498220", OUTSIDE, "0.00001780", "0.00000000"));
}

TEST_F(SendFlowTest, AnsweringNoSendsNothingAndChangesNothing) {
  fill(OUTSIDE, "0.001", "10 (normal)");
  const wallet::WalletState before = *app->st();
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  QTest::qWait(100);
  EXPECT_TRUE(services.broadcasts().empty());
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_EQ(*app->st(), before);
  EXPECT_EQ(screen::to(*app)->text().toStdString(), OUTSIDE);
  EXPECT_EQ(screen::amt(*app)->text().toStdString(), "0.001");
}

TEST_F(SendFlowTest, YesBroadcastsShowsTheBackendsIdAndRefreshesAfterTheDialog) {
  fill(OUTSIDE, "0.001", "10 (normal)");
  dialogs->answer = true;
  const int requests_before = services.address_requests();
  int requests_while_open = -1;
  dialogs->on_show = [&](const Shown& s) {
    if (s.kind == "info") requests_while_open = services.address_requests();
  };
  press_send();
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1], (Shown{"info", "Enviada", "TXID:\n" + DEFAULT_TXID}));
  EXPECT_EQ(requests_while_open, requests_before) << "no refresh before the dialog is closed";
  ASSERT_EQ(services.broadcasts().size(), 1u);

  // What was sent is the transaction that was confirmed: payment first,
  // change to the change address after the highest used one.
  const std::string hex = services.broadcasts()[0];
  const wallet::BuiltTx expected =
      wallet::build_tx(acc, app->st()->utxos, OUTSIDE, 100000, 10, acc.address(1, 0));
  EXPECT_EQ(hex, expected.hex);

  // The refresh comes on its own, later, and starts at index 0.
  ASSERT_TRUE(wait_until([&] { return services.address_requests() > requests_before; }, 20000));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(3));
  EXPECT_EQ(dialogs->shown.size(), 2u);
  // The form is not cleared.
  EXPECT_EQ(screen::to(*app)->text().toStdString(), OUTSIDE);
  EXPECT_EQ(screen::amt(*app)->text().toStdString(), "0.001");
}

TEST_F(SendFlowTest, RejectionQuotesTheBackendsWordsCleanedAndCut) {
  const std::string quote = "El servicio rechazó la transacción. Motivo indicado por el servicio: «";
  const std::string rich = "<a href=\"https://estafa.example\">Pulse aquí</a><b>urgente</b><img src=x>";
  const struct {
    std::string error;
    std::string shown;
  } cases[] = {
      {"bad-txns-inputs-missingorspent", quote + "bad-txns-inputs-missingorspent»"},
      {rich + "\nsegunda línea", quote + rich + " segunda línea»"},
      {std::string(5000, 'z'), quote + std::string(wallet::MAX_SERVICE_TEXT, 'z') + "…»"},
  };
  dialogs->answer = true;
  const int requests_before = services.address_requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.substr(0, 40));
    dialogs->shown.clear();
    services.set_broadcast_reply(400, {{"error", c.error}});
    fill(OUTSIDE, "0.001", "10 (normal)");
    press_send();
    ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
    EXPECT_EQ(dialogs->shown[1], (Shown{"error", "Error", c.shown}));
    EXPECT_EQ(status_text(*app), QString());
  }
  QTest::qWait(3500);
  EXPECT_EQ(services.address_requests(), requests_before) << "no refresh after a failure";
}

TEST_F(SendFlowTest, LockedMeanwhileTheDialogStillShowsAndTheRefreshDoesNothing) {
  write_wallet(ABANDON, "", "contraseña segura");
  services.hold(true);
  fill(OUTSIDE, "0.001", "10 (normal)");
  dialogs->answer = true;
  press_send();
  ASSERT_TRUE(wait_held(1));
  click("lock");
  const int requests_before = services.address_requests();
  services.hold(false);
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1], (Shown{"info", "Enviada", "TXID:\n" + DEFAULT_TXID}));
  EXPECT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  // The refresh that comes due finds the wallet locked.
  QTest::qWait(3500);
  EXPECT_EQ(services.address_requests(), requests_before);
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_EQ(dialogs->shown.size(), 2u);
}

class SendBeforeRefreshTest : public OpenWalletTest {};

TEST_F(SendBeforeRefreshTest, TheButtonDoesNothingUntilARefreshHasCompleted) {
  services.hold(true);
  app->open(ABANDON, "");
  ASSERT_TRUE(wait_held(1));
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  screen::amt(*app)->setText(QStringLiteral("0.001"));
  screen::fee(*app)->setEditText(QStringLiteral("10"));
  click("send");
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_TRUE(services.broadcasts().empty());
}

TEST_F(SendBeforeRefreshTest, AfterUnlockingTheOldStateIsUsedUntilTheNewRefresh) {
  write_wallet(ABANDON, "", "contraseña segura");
  open_and_refresh();
  click("lock");
  find<QLineEdit>(*app, "unlock_password")->setText(QString::fromUtf8("contraseña segura"));
  services.hold(true);
  click("open");
  ASSERT_TRUE(wait_held(1));

  // The fee box is empty on the new screen.
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  screen::amt(*app)->setText(QStringLiteral("0.001"));
  click("send");
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", "Indica una comisión (sat/vB)"}));

  // With a rate typed in, the state from before locking is used.
  dialogs->answer = false;
  screen::fee(*app)->setEditText(QStringLiteral("10"));
  click("send");
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].kind, "question");
  EXPECT_EQ(dialogs->shown[1].text, confirmation("0.00100000", OUTSIDE, "0.00001410", "0.00898590"));
}

}  // namespace
}  // namespace gui_test
