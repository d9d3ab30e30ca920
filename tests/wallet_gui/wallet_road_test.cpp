// The whole road through the window against the real local services, run as
// child processes: unlock, refresh, receive addresses, copy, pay with the
// confirmation answered yes and no, the refresh that follows, mining.
#include <ctime>

#include <QGuiApplication>
#include <QLineEdit>

#include <gmock/gmock.h>
#include <httplib.h>

#include "confirmation.h"
#include "e2e/service_process.h"
#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

using wallet::Json;
using Rows = std::vector<std::vector<std::string>>;

Json admin(const ServiceProcess& svc, const std::string& path, const Json* body = nullptr) {
  httplib::Client cli("127.0.0.1", svc.port());
  cli.set_read_timeout(30, 0);
  auto res = body ? cli.Post(path, wallet::dump_json(*body), "application/json") : cli.Get(path);
  if (!res || res->status != 200) throw std::runtime_error(path + ": no good answer");
  return Json::parse(res->body);
}

std::string utc(std::int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

class WalletRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ep.api = backend.url() + "/wallet/api/";
    ep.esplora = chain.url() + "/api";
    ep.timeout = std::chrono::seconds(10);
  }
  void TearDown() override {
    if (app) wait_until([&] { return status_text(*app).isEmpty(); });
    unsetenv("TZ");
    tzset();
  }

  std::string pay(const std::string& address, std::int64_t value, bool confirmed) {
    const Json body = {{"address", address}, {"value", value}, {"confirmed", confirmed}};
    return admin(chain, "/admin/pay", &body).at("txid").get<std::string>();
  }
  void mine() {
    const Json body = Json::object();
    admin(chain, "/admin/mine", &body);
  }
  std::int64_t mempool() { return admin(chain, "/admin/state").at("mempool").get<std::int64_t>(); }
  Json chain_tx(const std::string& txid) { return admin(chain, "/api/tx/" + txid); }
  std::int64_t block_time(const std::string& txid) {
    return chain_tx(txid).at("status").at("block_time").get<std::int64_t>();
  }

  void click(const char* name) { QTest::mouseClick(find<QPushButton>(*app, name), Qt::LeftButton); }
  bool refreshed() {
    return wait_until([&] { return status_text(*app).isEmpty(); });
  }

  TempHome home;
  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  // Payments made here show at the very next refresh: the backend reuses no
  // address answer (its reuse window is tested with the backend).
  ServiceProcess backend{WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", chain.url() + "/api", "--address-ttl-ms", "0"}};
  wallet::Endpoints ep;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  const wallet::Account acc{ABANDON};
  std::unique_ptr<gui::App> app;
};

TEST_F(WalletRoadTest, UnlockRefreshReceivePayAndSeeThePayment) {
  auto r = [&](std::uint32_t i) { return acc.address(0, i); };
  const std::string fund_r0 = pay(r(0), 100'000, true);
  const std::string fund_c1 = pay(acc.address(1, 1), 20'000, true);
  const std::string fund_r3 = pay(r(3), 50'000, false);

  write_wallet(ABANDON, "", "contraseña segura");
  app = std::make_unique<gui::App>(ep, dialogs);
  app->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  find<QLineEdit>(*app, "unlock_password")->setText(QString::fromUtf8("contraseña segura"));
  QTest::keyClick(find<QLineEdit>(*app, "unlock_password"), Qt::Key_Return);
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(0)) << "index 0 at once";
  ASSERT_TRUE(refreshed());
  ASSERT_TRUE(dialogs->shown.empty()) << dialogs->shown[0];

  // Balance with its pending part, history newest first, fee choices, and
  // the address after the highest used one.
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00170000 BTC  (0.00050000 pendiente)");
  EXPECT_EQ(rows(screen::tree(*app)), (Rows{{"Sin confirmar", fund_r3, "+0.00050000"},
                                            {utc(block_time(fund_c1)), fund_c1, "+0.00020000"},
                                            {utc(block_time(fund_r0)), fund_r0, "+0.00100000"}}));
  EXPECT_EQ(fee_items(screen::fee(*app)),
            (std::vector<std::string>{"20 (fast)", "10 (normal)", "5 (slow)", "2 (economy)"}));
  EXPECT_EQ(screen::fee(*app)->currentText().toStdString(), "10 (normal)");
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(4));

  // "Nueva dirección" three times, then a refresh goes back to index 4; once
  // index 5 has been used, to index 6.
  for (int k = 0; k < 3; ++k) click("new_address");
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(7));
  click("refresh");
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(0));
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(4));
  const std::string fund_r5 = pay(r(5), 30'000, false);
  click("refresh");
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), r(6));
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00200000 BTC  (0.00080000 pendiente)");

  // "Copiar" takes the entry as it is, edited or not.
  click("copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), r(6));
  screen::addr(*app)->setText(QStringLiteral("editada"));
  click("copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "editada");

  // Pay, answering no: nothing reaches the chain.
  screen::to(*app)->setText(QString::fromStdString(" " + OUTSIDE + " "));
  screen::amt(*app)->setText(QStringLiteral("0.0001"));
  const std::int64_t pool = mempool();
  dialogs->answer = false;
  click("send");
  // The coins are checked against their transactions first, in the background.
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 1; }));
  // 1 410 sat on 10 000 is 14.1 %: the confirmation warns.
  const std::string confirmation = gui_test::confirmation("0.00010000", OUTSIDE, "0.00001410", "0.00088590",
                                                          "Atención: comisión alta: es el 14.1 % del importe.");
  EXPECT_EQ(dialogs->shown[0].title, "Confirmar envío");
  EXPECT_EQ(without_rate(dialogs->shown[0].text, "10"), confirmation);
  QTest::qWait(200);
  EXPECT_EQ(mempool(), pool);
  EXPECT_EQ(status_text(*app), QString());

  // Pay, answering yes: the chain accepts it, the dialog shows its id, and
  // the refresh that follows shows the payment.
  dialogs->answer = true;
  click("send");
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 3; }));
  EXPECT_EQ(dialogs->shown[1].title, "Confirmar envío");
  EXPECT_EQ(without_rate(dialogs->shown[1].text, "10"), confirmation);
  ASSERT_EQ(dialogs->shown[2].kind, "info") << dialogs->shown[2];
  EXPECT_EQ(dialogs->shown[2].title, "Enviada");
  ASSERT_EQ(dialogs->shown[2].text.rfind("TXID:\n", 0), 0u);
  const std::string txid = dialogs->shown[2].text.substr(6);
  EXPECT_EQ(txid.size(), 64u);
  EXPECT_EQ(mempool(), pool + 1);
  const Json sent = chain_tx(txid);
  EXPECT_EQ(sent.at("vout").at(0).at("scriptpubkey_address"), OUTSIDE);
  EXPECT_EQ(sent.at("vout").at(0).at("value"), 10'000);
  EXPECT_EQ(sent.at("vout").at(1).at("scriptpubkey_address"), acc.address(1, 2)) << "change after c1";
  EXPECT_EQ(sent.at("vout").at(1).at("value"), 88'590);

  ASSERT_TRUE(wait_until([&] { return screen::tree(*app)->topLevelItemCount() == 5; }, 20000));
  ASSERT_TRUE(refreshed());
  const Rows with_payment = rows(screen::tree(*app));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(with_payment[i][0], "Sin confirmar") << "unconfirmed come first";
  EXPECT_THAT(with_payment, ::testing::Contains(std::vector<std::string>{"Sin confirmar", txid, "-0.00011410"}));
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00188590 BTC  (0.00168590 pendiente)");
  EXPECT_EQ(dialogs->shown.size(), 3u);

  // Mined: every row has its date, nothing is pending.
  mine();
  click("refresh");
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(screen::bal(*app)->text().toStdString(), "Saldo: 0.00188590 BTC");
  const Rows after = rows(screen::tree(*app));
  ASSERT_EQ(after.size(), 5u);
  for (const auto& row : after) EXPECT_NE(row[0], "Sin confirmar");
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](auto& row) { return row[1] == fund_r5; }), 1);
}

}  // namespace
}  // namespace gui_test
