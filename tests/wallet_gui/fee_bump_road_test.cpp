// Speeding up and cancelling a stuck payment through the window, against the
// real local services run as child processes: which rows enable the buttons,
// every way out of the dialogs, and the chain taking the replacement in
// place of the original and confirming it in the next block.
#include <QPushButton>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <httplib.h>

#include "e2e/service_process.h"
#include "open_wallet_fixture.h"
#include "txid_text.h"

namespace gui_test {
namespace {

using wallet::Json;

class FeeBumpRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ep.api = backend.url() + "/wallet/api/";
    ep.esplora = chain.url() + "/api";
    ep.timeout = std::chrono::seconds(10);
  }
  void TearDown() override {
    if (app) wait_until([&] { return status_text(*app).isEmpty(); });
  }

  Json admin(const std::string& path, const Json* body = nullptr) {
    httplib::Client cli("127.0.0.1", chain.port());
    cli.set_read_timeout(30, 0);
    auto res = body ? cli.Post(path, wallet::dump_json(*body), "application/json") : cli.Get(path);
    if (!res || res->status != 200) throw std::runtime_error(path + ": no good answer");
    return Json::parse(res->body);
  }
  std::string fund(const std::string& address, std::int64_t value, bool confirmed) {
    const Json body = {{"address", address}, {"value", value}, {"confirmed", confirmed}};
    return admin("/admin/pay", &body).at("txid").get<std::string>();
  }
  void mine() {
    const Json body = Json::object();
    admin("/admin/mine", &body);
  }
  // The chain's view of a transaction, or null when it does not know it.
  Json chain_tx(const std::string& txid) {
    httplib::Client cli("127.0.0.1", chain.port());
    auto res = cli.Get("/api/tx/" + txid);
    if (!res) throw std::runtime_error("chain: no answer");
    return res->status == 200 ? Json::parse(res->body) : Json();
  }

  // Opens the wallet, waits for its refresh and shows "Movimientos".
  void open() {
    app = std::make_unique<gui::App>(ep, dialogs);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->open(ABANDON, "");
    ASSERT_TRUE(idle());
    find<QTabWidget>(*app, "tabs")->setCurrentIndex(2);
  }
  bool idle() {
    return wait_until([&] { return status_text(*app).isEmpty(); });
  }
  void refresh() {
    QTest::mouseClick(find<QPushButton>(*app, "refresh"), Qt::LeftButton);
    ASSERT_TRUE(idle());
  }

  // A payment of 10 000 sat to OUTSIDE at 1 sat/vB, made through the window's
  // session (so this computer records it) and broadcast; then a refresh
  // lists it.
  std::string pay_slowly() {
    wallet::Session& s = app->session();
    const std::optional<wallet::PaymentPlan> plan = s.plan_payment({OUTSIDE, "0.0001", false, "1"});
    const std::optional<wallet::Payment> p = s.sign_payment((*s.check_task(*plan))());
    const wallet::Sent sent = s.sent(s.send_task(*p)());
    refresh();
    return sent.txid.hex();
  }
  // The same payment made elsewhere with the same phrase: never recorded here.
  std::string pay_elsewhere() {
    const wallet::WalletState& st = *app->st();
    const wallet::BuiltTx b =
        wallet::build_tx(acc, st.utxos, OUTSIDE, 10'000, 1, acc.address(1, st.next.at(wallet::CHANGE)));
    EXPECT_EQ(wallet::broadcast(b.hex, ep), b.txid.hex());
    refresh();
    return b.txid.hex();
  }

  // Selects exactly the rows with these txids.
  void select(const std::vector<std::string>& txids) {
    QTreeWidget* tree = screen::tree(*app);
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      for (const auto& t : txids)
        if (tree->topLevelItem(i)->text(1).toStdString() == t) tree->topLevelItem(i)->setSelected(true);
  }
  bool enabled() {
    const bool speed = find<QPushButton>(*app, "speedUpButton")->isEnabled();
    EXPECT_EQ(find<QPushButton>(*app, "cancelPaymentButton")->isEnabled(), speed);
    return speed;
  }
  // Clicks a button and waits for the dialog count to reach n.
  bool click_until(const char* name, std::size_t n) {
    QTest::mouseClick(find<QPushButton>(*app, name), Qt::LeftButton);
    return wait_until([&] { return dialogs->shown.size() >= n && status_text(*app).isEmpty(); });
  }
  std::int64_t mempool() { return admin("/admin/state").at("mempool").get<std::int64_t>(); }

  TempHome home;
  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  // A block mined here shows at the very next refresh: the backend reuses no
  // address answer.
  ServiceProcess backend{WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", chain.url() + "/api", "--address-ttl-ms", "0"}};
  wallet::Endpoints ep;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  const wallet::Account acc{ABANDON};
  std::unique_ptr<gui::App> app;
};

TEST_F(FeeBumpRoadTest, SpeedUpFromOneToTwentyAndTheNextBlockConfirmsIt) {
  const std::string received = fund(acc.address(0, 0), 100'000, true);
  const std::string incoming = fund(acc.address(0, 1), 30'000, false);
  open();
  EXPECT_FALSE(enabled()) << "nothing selected";
  select({received});
  EXPECT_FALSE(enabled()) << "a confirmed receipt";
  select({incoming});
  EXPECT_FALSE(enabled()) << "an unconfirmed receipt";

  const std::string original = pay_slowly();
  select({original});
  EXPECT_TRUE(enabled()) << "our unconfirmed payment";
  select({original, incoming});
  EXPECT_FALSE(enabled()) << "two rows";
  select({original});

  // Cancelled at the rate: nothing else is asked, nothing reaches the chain.
  const std::int64_t pool = mempool();
  dialogs->numbers = {std::nullopt};
  ASSERT_TRUE(click_until("speedUpButton", 1));
  ASSERT_EQ(dialogs->shown.size(), 1u) << dialogs->shown.back();
  EXPECT_EQ(dialogs->shown[0].kind, "number");
  EXPECT_EQ(dialogs->shown[0].title, "Acelerar pago");
  EXPECT_EQ(dialogs->shown[0].text, "Comisión actual: 1.00 sat/vB.\nNueva comisión (sat/vB):");
  ASSERT_EQ(dialogs->offered.size(), 1u);
  // The higher of 1 + 1 and the fast estimate (20); the send form's bounds.
  EXPECT_EQ(dialogs->offered[0].value, 20.0);
  EXPECT_EQ(dialogs->offered[0].min, 1.0);
  EXPECT_EQ(dialogs->offered[0].max, 2000.0);

  // Declined at the confirmation, which shows both fees and what changes.
  dialogs->answers = {false};
  ASSERT_TRUE(click_until("speedUpButton", 3));
  ASSERT_EQ(dialogs->shown[2].kind, "question") << dialogs->shown[2];
  EXPECT_EQ(dialogs->shown[2].title, "Confirmar aceleración");
  const std::string& text = dialogs->shown[2].text;
  EXPECT_EQ(text.rfind("Acelerar el pago\n" + original +
                           "\n\nComisión actual: 0.00000141 BTC (1.00 sat/vB)\n"
                           "Comisión nueva: ",
                       0),
            0u)
      << text;
  // 20 sat/vB of the estimated size; the signed one is a vbyte smaller when
  // both signature numbers come out short (the chain draws new keys each run).
  EXPECT_THAT(text, ::testing::ContainsRegex("nueva: 0\\.00002820 BTC \\(20\\.[01][0-9] sat/vB\\)"));
  EXPECT_THAT(text, ::testing::HasSubstr("El cambio baja de 0.00089859 a "));
  EXPECT_THAT(text, ::testing::HasSubstr("Los pagos no cambian."));
  QTest::qWait(100);
  EXPECT_EQ(mempool(), pool);

  // Accepted at 20 sat/vB: the chain drops the original for the replacement.
  ASSERT_TRUE(click_until("speedUpButton", 6));
  ASSERT_EQ(dialogs->shown[5].kind, "info") << dialogs->shown[5];
  EXPECT_EQ(dialogs->shown[5].title, "Enviada");
  const std::string replacement = dialogs->shown[5].text.substr(6);
  ASSERT_EQ(replacement.size(), 64u);
  EXPECT_TRUE(chain_tx(original).is_null()) << "the original is gone";
  const Json r = chain_tx(replacement);
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r.at("vout").at(0).at("scriptpubkey_address"), OUTSIDE);
  EXPECT_EQ(r.at("vout").at(0).at("value"), 10'000);
  EXPECT_GE(r.at("fee").get<std::int64_t>(), 20 * 141 - 3) << "about 20 sat/vB at its true size";
  EXPECT_EQ(mempool(), pool);

  // Until the refresh, the original's coin stays spent and the replacement's
  // change is an unconfirmed coin of ours; after it, only the replacement is
  // listed.
  EXPECT_EQ(app->session().spendable(),
            (std::vector<wallet::Utxo>{{as_txid(incoming), 0, 30'000, wallet::RECEIVE, 1, false},
                                       {as_txid(replacement), 1, r.at("vout").at(1).at("value").get<std::int64_t>(),
                                        wallet::CHANGE, 0, false}}));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto listed = rows(screen::tree(*app));
        return idle() &&
               std::any_of(listed.begin(), listed.end(), [&](const auto& row) { return row[1] == replacement; });
      },
      15000));
  for (const auto& row : rows(screen::tree(*app))) EXPECT_NE(row[1], original);

  mine();
  EXPECT_TRUE(chain_tx(replacement).at("status").at("confirmed").get<bool>());
  refresh();
  select({replacement});
  EXPECT_FALSE(enabled()) << "confirmed now";
  EXPECT_EQ(dialogs->shown.size(), 6u) << dialogs->shown.back();
}

TEST_F(FeeBumpRoadTest, CancelReturnsTheMoneyLessTheFeeToOurChangeAddress) {
  fund(acc.address(0, 0), 100'000, true);
  open();
  const std::string original = pay_slowly();
  const std::uint32_t change_index = app->st()->next.at(wallet::CHANGE);
  select({original});
  ASSERT_TRUE(enabled());

  ASSERT_TRUE(click_until("cancelPaymentButton", 3));
  EXPECT_EQ(dialogs->shown[0].title, "Cancelar pago");
  ASSERT_EQ(dialogs->shown[1].kind, "question") << dialogs->shown[1];
  EXPECT_EQ(dialogs->shown[1].title, "Confirmar cancelación");
  EXPECT_THAT(dialogs->shown[1].text, ::testing::HasSubstr("El pago de 0.00010000 BTC se anula: vuelven "));
  EXPECT_THAT(dialogs->shown[1].text, ::testing::HasSubstr(acc.address(1, change_index)));
  ASSERT_EQ(dialogs->shown[2].title, "Enviada") << dialogs->shown[2];
  const std::string replacement = dialogs->shown[2].text.substr(6);

  EXPECT_TRUE(chain_tx(original).is_null());
  const Json r = chain_tx(replacement);
  ASSERT_EQ(r.at("vout").size(), 1u);
  EXPECT_EQ(r.at("vout").at(0).at("scriptpubkey_address"), acc.address(1, change_index));
  const std::int64_t fee = r.at("fee").get<std::int64_t>();
  EXPECT_EQ(r.at("vout").at(0).at("value").get<std::int64_t>(), 100'000 - fee);

  mine();
  ASSERT_TRUE(wait_until(
      [&] { return idle() && app->st()->utxos.size() == 1 && app->st()->utxos[0].txid.hex() == replacement; }, 15000));
  refresh();
  EXPECT_EQ(app->session().spendable(),
            (std::vector<wallet::Utxo>{{as_txid(replacement), 0, 100'000 - fee, wallet::CHANGE, change_index, true}}));
  EXPECT_EQ(dialogs->shown.size(), 3u) << dialogs->shown.back();
}

TEST_F(FeeBumpRoadTest, ALaterPaymentOnTheChangeIsTheOneToSpeedUp) {
  fund(acc.address(0, 0), 100'000, true);
  open();
  const std::string first = pay_slowly();
  const std::string second = pay_slowly();  // spends the first one's change
  ASSERT_EQ(chain_tx(second).at("vin").at(0).at("txid"), first);

  select({first});
  ASSERT_TRUE(enabled());
  ASSERT_TRUE(click_until("speedUpButton", 1));
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error",
                                      "El pago " + second +
                                          ", posterior y sin confirmar, gasta el cambio de este pago. "
                                          "Acelere ese pago en su lugar: así se confirman los dos."}));

  // The later one speeds up; the chain keeps the first, which it needs.
  select({second});
  ASSERT_TRUE(click_until("speedUpButton", 4));
  ASSERT_EQ(dialogs->shown[3].title, "Enviada") << dialogs->shown[3];
  const std::string replacement = dialogs->shown[3].text.substr(6);
  EXPECT_TRUE(chain_tx(second).is_null());
  EXPECT_FALSE(chain_tx(first).is_null());
  EXPECT_EQ(chain_tx(replacement).at("vin").at(0).at("txid"), first);
}

TEST_F(FeeBumpRoadTest, APaymentMadeElsewhereIsShownInFullBeforeItIsReplaced) {
  fund(acc.address(0, 0), 100'000, true);
  open();
  const std::string original = pay_elsewhere();
  select({original});
  ASSERT_TRUE(enabled()) << "offered all the same";
  dialogs->answers = {false};
  ASSERT_TRUE(click_until("speedUpButton", 2));
  ASSERT_EQ(dialogs->shown[1].kind, "question") << dialogs->shown[1];
  EXPECT_EQ(dialogs->shown[1].text.rfind(
                "Acelerar el pago\n" + original + "\n\nATENCIÓN: este pago no se hizo en este equipo", 0),
            0u)
      << dialogs->shown[1].text;
  EXPECT_THAT(dialogs->shown[1].text, ::testing::HasSubstr("  " + OUTSIDE + "  0.00010000 BTC\n"));
  // What is signed: the change already less the higher fee.
  EXPECT_THAT(dialogs->shown[1].text,
              ::testing::HasSubstr("  " + acc.address(1, 0) + "  0.00087180 BTC (cambio, de esta wallet)\n"));
}

// The chain refuses the replacement (the original is mined while the user
// reads the confirmation): the error is shown, and the next payment from the
// send form goes out as if nothing had happened.
TEST_F(FeeBumpRoadTest, ARefusedReplacementLeavesTheWalletFreeToPay) {
  fund(acc.address(0, 0), 100'000, true);
  fund(acc.address(0, 1), 50'000, true);
  open();
  const std::string original = pay_slowly();
  select({original});
  dialogs->on_show = [this](const Shown& shown) {
    if (shown.kind == "question") mine();
  };
  ASSERT_TRUE(click_until("speedUpButton", 3));
  dialogs->on_show = nullptr;
  ASSERT_EQ(dialogs->shown[2].kind, "error") << dialogs->shown[2];
  EXPECT_FALSE(app->session().sending());

  find<QTabWidget>(*app, "tabs")->setCurrentIndex(1);
  screen::to(*app)->setText(QString::fromStdString(OUTSIDE));
  screen::amt(*app)->setText(QStringLiteral("0.0002"));
  screen::fee(*app)->setEditText(QStringLiteral("2"));
  QTest::mouseClick(find<QPushButton>(*app, "send"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() >= 5 && idle(); }));
  EXPECT_EQ(dialogs->shown[3].title, "Confirmar envío") << dialogs->shown[3];
  EXPECT_EQ(dialogs->shown[4].title, "Enviada") << dialogs->shown[4];
  EXPECT_EQ(mempool(), 1) << "the payment, and nothing else";
}

}  // namespace
}  // namespace gui_test
