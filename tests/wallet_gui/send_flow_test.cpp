// The send flow against the fake services: the order of its checks and their
// messages, the confirmation text, what is sent, and what follows a
// broadcast. The wallet holds 1 000 000 sat (confirmed) and 500 000 sat
// (unconfirmed), each from a real transaction the fake backend serves; the
// fee box reads "10 (normal)" after the refresh.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <set>

#include <gmock/gmock.h>

#include "confirmation.h"
#include "open_wallet_fixture.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/payment_link.h"
#include "wallet_gui/format.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;

const std::string MINIMUM = "Importe por debajo del mínimo (546 sat) o saldo insuficiente";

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
  // Presses the button and waits for the whole flow: the coin check runs in
  // the background before the confirmation.
  void press_send() {
    click("send");
    ASSERT_TRUE(wait_idle());
  }
};

// A payment link still in "Dirección destino" is read when the payment is
// asked for: one the wallet refuses gives its own reason again, however
// often it was given before, and nothing is planned; a readable one pays
// its address and amount.
TEST_F(SendFlowTest, ALinkLeftInTheDestinationIsReadBeforePaying) {
  // The parser's own reason for refusing a link.
  const auto reason_of = [](const std::string& link) {
    try {
      wallet::parse_payment_link(link);
    } catch (const wallet::ValueError& e) {
      return std::string(e.what());
    }
    ADD_FAILURE() << link << " was not refused";
    return std::string();
  };
  struct Case {
    const char* why;
    std::string link;
    bool left_first;  // Return pressed in the entry before sending
    std::size_t refusals;
  };
  const Case cases[] = {
      {"refused on leaving the entry, and again on sending", "bitcoin:" + OUTSIDE + "?req-pago=1", true, 2},
      {"never read before sending", "bitcoin:" + OUTSIDE + "?req-pago=1", false, 1},
      {"an unreadable amount", "bitcoin:" + OUTSIDE + "?amount=1,5", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dialogs->shown.clear();
    screen::amt(*app)->setFocus();
    fill(c.link, "0.001", "10");
    if (c.left_first) {
      screen::to(*app)->setFocus();
      QTest::keyClick(screen::to(*app), Qt::Key_Return);
    }
    press_send();
    EXPECT_EQ(dialogs->shown, std::vector<Shown>(c.refusals, Shown{"error", "Error", reason_of(c.link)}));
    EXPECT_EQ(screen::to(*app)->text().toStdString(), c.link) << "left as typed";
    EXPECT_TRUE(services.broadcasts().empty());
  }

  // A readable link never read: its address and amount are what is paid.
  dialogs->shown.clear();
  screen::amt(*app)->setFocus();
  fill("bitcoin:" + OUTSIDE + "?amount=0.002", "0.001", "10");
  press_send();
  ASSERT_FALSE(dialogs->shown.empty());
  EXPECT_EQ(dialogs->shown.back().kind, "question");
  EXPECT_THAT(dialogs->shown.back().text, HasSubstr("Enviar 0.00200000 BTC a\n" + OUTSIDE + "\n"));
  EXPECT_EQ(screen::to(*app)->text().toStdString(), OUTSIDE);
  EXPECT_EQ(screen::amt(*app)->text().toStdString(), "0.00200000");
  EXPECT_TRUE(services.broadcasts().empty());
}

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
      {"negative amount", OUTSIDE, "-0.001", "10", false,
       "El importe solo admite cifras y un punto decimal: «-0.001»"},
      {"an exponent in the amount", OUTSIDE, "1e3", "10", false, "El importe solo admite cifras y un punto decimal: «1e3»"},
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
    std::string amt, fee, amount, fee_btc, change, chosen, warning;
  };
  const std::string share =
      "Atención: comisión alta: es el 282.0 % del importe y la tarifa pasa de 300 sat/vB y del doble de la "
      "rápida estimada (20 sat/vB).";
  const Case cases[] = {
      {"0.001", "1", "0.00100000", "0.00000141", "0.00899859", "1", ""},
      {"0.001", "2000", "0.00100000", "0.00282000", "0.00618000", "2000", share},
      {"0.00000546", "10 (normal)", "0.00000546", "0.00001410", "0.00998044", "10",
       "Atención: comisión alta: es el 258.2 % del importe."},
      {" .001 ", "+1.5", "0.00100000", "0.00000212", "0.00899788", "1.5", ""},
      {"\u00a00.001\u2003", "\u00a05\u00a0(slow)", "0.00100000", "0.00000705", "0.00899295", "5", ""},
      {"0.001", "41", "0.00100000", "0.00005781", "0.00894219", "41",
       "Atención: comisión alta: es el 5.8 % del importe y la tarifa pasa del doble de la rápida estimada "
       "(20 sat/vB)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amt + " at " + c.fee);
    dialogs->shown.clear();
    fill(OUTSIDE, c.amt, c.fee);
    press_send();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "question");
    EXPECT_EQ(dialogs->shown[0].title, "Confirmar envío");
    EXPECT_EQ(without_rate(dialogs->shown[0].text, c.chosen),
              confirmation(c.amount, OUTSIDE, c.fee_btc, c.change, c.warning));
  }
  EXPECT_TRUE(services.broadcasts().empty());
  EXPECT_EQ(status_text(*app), QString());
}

TEST_F(SendFlowTest, DestinationIsTrimmedForBuildingAndInTheConfirmation) {
  fill("  \t" + OUTSIDE + "  ", "0.001", "10 (normal)");
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(without_rate(dialogs->shown[0].text, "10"),
            confirmation("0.00100000", OUTSIDE, "0.00001410", "0.00898590"));
}

TEST_F(SendFlowTest, SendAllIgnoresTheAmountEntry) {
  fill(OUTSIDE, "no se lee", "10 (normal)", true);
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  // Both coins, one output: 178 vbytes at 10 sat/vB.
  EXPECT_EQ(without_rate(dialogs->shown[0].text, "10"),
            confirmation("0.01498220", OUTSIDE, "0.00001780", "0.00000000"));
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
  const wallet::BuiltTx expected = wallet::build_tx(acc, app->st()->utxos, OUTSIDE, 100000, 10, acc.address(1, 0));
  click("send");
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  EXPECT_FALSE(find<QPushButton>(*app, "send")->isEnabled()) << "no second payment while this one runs";
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1], (Shown{"info", "Enviada", "TXID:\n" + expected.txid.hex()}));
  EXPECT_TRUE(find<QPushButton>(*app, "send")->isEnabled());
  // Counted at once: coin A is spent, its change pending.
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01398590 BTC  (0.01398590 pendiente)");
  EXPECT_EQ(requests_while_open, requests_before) << "no refresh before the dialog is closed";
  ASSERT_EQ(services.broadcasts().size(), 1u);

  // What was sent is the transaction that was confirmed: payment first,
  // change to the change address after the highest used one.
  EXPECT_EQ(services.broadcasts()[0], expected.hex);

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
    EXPECT_TRUE(find<QPushButton>(*app, "send")->isEnabled());
    EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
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
  click("send");
  ASSERT_TRUE(wait_held(1));
  click("lock");
  const int requests_before = services.address_requests();
  services.hold(false);
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1].title, "Enviada");
  EXPECT_EQ(dialogs->shown[1].text,
            "TXID:\n" + bitcoin::txid(bitcoin::parse(bitcoin::from_hex(services.broadcasts().at(0)))));
  EXPECT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  // The refresh that comes due finds the wallet locked.
  QTest::qWait(3500);
  EXPECT_EQ(services.address_requests(), requests_before);
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_EQ(dialogs->shown.size(), 2u);
}

// The inputs a broadcast transaction spends, as "txid:vout".
std::set<std::string> inputs_of(const std::string& hex) {
  std::set<std::string> out;
  for (const bitcoin::TxIn& in : bitcoin::parse(bitcoin::from_hex(hex)).inputs)
    out.insert(bitcoin::hash_to_display_hex(in.prevout.hash) + ":" + std::to_string(in.prevout.n));
  return out;
}

TEST_F(SendFlowTest, ASecondPaymentAtOnceNeverSpendsTheFirstOnesCoins) {
  dialogs->answer = true;
  fill(OUTSIDE, "0.001", "10 (normal)");
  press_send();
  // Before the refresh that follows the first: the second takes the
  // pending change (now the largest coin), not coin A again.
  fill(OUTSIDE, "0.002", "10 (normal)");
  press_send();
  ASSERT_EQ(services.broadcasts().size(), 2u);
  const std::set<std::string> first = inputs_of(services.broadcasts()[0]);
  const std::set<std::string> second = inputs_of(services.broadcasts()[1]);
  EXPECT_EQ(first, std::set<std::string>{TX_A + ":0"});
  const std::string first_id = bitcoin::txid(bitcoin::parse(bitcoin::from_hex(services.broadcasts()[0])));
  EXPECT_EQ(second, std::set<std::string>{first_id + ":1"});
  ASSERT_EQ(dialogs->shown.size(), 4u);
  EXPECT_EQ(dialogs->shown[3].title, "Enviada");
}

TEST_F(SendFlowTest, ABroadcastAnsweringAnotherIdIsToldNotReportedAsSent) {
  services.set_broadcast_reply(200, {{"txid", OTHER_TXID}});
  dialogs->answer = true;
  fill(OUTSIDE, "0.001", "10 (normal)");
  const int requests_before = services.address_requests();
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].kind, "error");
  EXPECT_THAT(dialogs->shown[1].text, HasSubstr("otro identificador de transacción (" + OTHER_TXID + ")"));
  EXPECT_THAT(dialogs->shown[1].text, HasSubstr("compruebe el historial"));
  EXPECT_TRUE(find<QPushButton>(*app, "send")->isEnabled());
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.01500000 BTC  (0.00500000 pendiente)");
  QTest::qWait(3500);
  EXPECT_EQ(services.address_requests(), requests_before) << "no refresh: nothing was reported sent";
}

// A coin check that ends after its screen was taken away (locked, and
// unlocked again) is dropped: the new screen never asks to confirm a payment
// it was not asked for, and its button is free.
TEST_F(SendFlowTest, ACheckEndingAfterItsScreenWasTakenAwayIsDropped) {
  dialogs->answer = true;
  fill(OUTSIDE, "0.001", "10");
  find<QPushButton>(*app, "send")->click();  // the check starts; its end waits for the event loop
  EXPECT_FALSE(find<QPushButton>(*app, "send")->isEnabled());
  app->lock();
  app->open(ABANDON, "");
  ASSERT_TRUE(wait_idle());
  settle();
  for (const Shown& s : dialogs->shown) EXPECT_NE(s.kind, "question") << s;
  EXPECT_TRUE(services.broadcasts().empty());
  EXPECT_TRUE(find<QPushButton>(*app, "send")->isEnabled());
}

TEST_F(SendFlowTest, ACoinValueTheChainContradictsIsRefusedBeforeTheConfirmation) {
  // The service now says coin A holds more than its transaction pays.
  services.set_report(r(0), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(TX_A, 0, 1200000, true)})},
                             {"txs", wallet::Json::array({receipt_tx(TX_A, r(0), 1200000, 1700000000)})}});
  click("refresh");
  ASSERT_TRUE(wait_idle());
  dialogs->answer = true;
  fill(OUTSIDE, "0.001", "10 (normal)");
  press_send();
  ASSERT_EQ(dialogs->shown.size(), 1u) << "no confirmation, nothing signed";
  EXPECT_EQ(dialogs->shown[0].kind, "error");
  EXPECT_THAT(dialogs->shown[0].text, HasSubstr("El servicio ha dado datos erróneos sobre la moneda " + TX_A));
  EXPECT_TRUE(services.broadcasts().empty());
  EXPECT_TRUE(find<QPushButton>(*app, "send")->isEnabled());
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
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1].kind, "question");
  EXPECT_EQ(without_rate(dialogs->shown[1].text, "10"),
            confirmation("0.00100000", OUTSIDE, "0.00001410", "0.00898590"));
}

}  // namespace
}  // namespace gui_test
