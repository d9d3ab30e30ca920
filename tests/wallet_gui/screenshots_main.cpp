// Takes the README's pictures of the window: the setup screen with the backup
// check, the unlock screen, each tab of the wallet screen (with labels, a
// frozen coin and a possible tracking deposit) and its menu, against the
// local services.
// Usage: wallet_gui_screenshots OUT_DIR CHAIN_ROOT BACKEND_ROOT
// (roots like http://127.0.0.1:18380). It funds the BIP-84 reference
// account on the simulated chain, works in a temporary HOME, and never shows
// a modal dialog (messages go to standard error). Run it under a display,
// e.g. xvfb-run; scripts/screenshots.sh does all of it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <httplib.h>

#include "temp_home.h"
#include "wallet_core/wallet.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/secret_dialogs.h"

namespace {

const std::string PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string PASSWORD = "contraseña de ejemplo";
const std::string OUTSIDE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

class PrintedDialogs final : public gui::Dialogs {
 public:
  void error(QWidget*, const QString& t, const QString& m) override { print(t, m); }
  void warning(QWidget*, const QString& t, const QString& m) override { print(t, m); }
  void info(QWidget*, const QString& t, const QString& m) override { print(t, m); }
  bool question(QWidget*, const QString& t, const QString& m) override {
    print(t, m);
    return false;
  }

 private:
  static void print(const QString& t, const QString& m) {
    std::cerr << "[" << t.toStdString() << "] " << m.toStdString() << "\n";
  }
};

void pay(httplib::Client& chain, const std::string& address, long value, bool confirmed) {
  const wallet::Json body = {{"address", address}, {"value", value}, {"confirmed", confirmed}};
  auto res = chain.Post("/admin/pay", wallet::dump_json(body), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("the chain refused /admin/pay");
}

void shoot(gui::App& app, const std::filesystem::path& file) {
  QTest::qWait(300);  // layout, paint
  if (!app.grab().save(QString::fromStdString(file.string()), "PNG"))
    throw std::runtime_error("could not write " + file.string());
  std::cout << file.string() << "\n";
}

// The window with a popup (a menu, a dialog) painted where it stands over it:
// popups are windows of their own, which the window's grab leaves out.
void shoot_with_popup(gui::App& app, QWidget& popup, const std::filesystem::path& file) {
  QTest::qWait(300);
  QPixmap picture = app.grab();
  QPainter painter(&picture);
  painter.drawPixmap(popup.mapToGlobal(QPoint(0, 0)) - app.mapToGlobal(QPoint(0, 0)), popup.grab());
  painter.end();
  if (!picture.save(QString::fromStdString(file.string()), "PNG"))
    throw std::runtime_error("could not write " + file.string());
  std::cout << file.string() << "\n";
}

bool wait_idle(gui::App& app) {
  return QTest::qWaitFor([&] { return app.status()->text().isEmpty(); }, 60000);
}

int run(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: wallet_gui_screenshots OUT_DIR CHAIN_ROOT BACKEND_ROOT\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  wallet::Endpoints ep;
  ep.esplora = std::string(argv[2]) + "/api";
  ep.api = std::string(argv[3]) + "/wallet/api/";

  // Coins to show: two confirmed, one pending, and a payment out below.
  const wallet::Account acc(PHRASE);
  httplib::Client chain(argv[2]);
  pay(chain, acc.address(0, 0), 250000, true);
  pay(chain, acc.address(0, 1), 120000, true);
  pay(chain, acc.address(0, 2), 35000, false);

  TempHome home;
  auto dialogs = std::make_shared<PrintedDialogs>();
  std::string paid_out;  // the payment out, labelled below
  {
    gui::App app(ep, dialogs);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app)) throw std::runtime_error("window not shown");
    app.findChild<QPlainTextEdit*>("phrase")->setPlainText(QString::fromStdString(PHRASE));
    for (const char* name : {"password", "repeat"})
      app.findChild<QLineEdit*>(name)->setText(QString::fromStdString(PASSWORD));
    shoot(app, out / "setup.png");

    // The backup check that follows "Generar": the words asked back by
    // position, one of them typed.
    {
      app.findChild<QPushButton*>("generate")->click();
      gui::QuizDialog quiz(&app, {3, 7, 11});
      quiz.show();
      quiz.move(app.mapToGlobal(QPoint((app.width() - quiz.width()) / 2, (app.height() - quiz.height()) / 2)));
      QTest::keyClicks(quiz.findChild<QLineEdit*>("quiz_word_0"), QStringLiteral("abandon"));
      shoot_with_popup(app, quiz, out / "backup_check.png");
      quiz.reject();
      app.findChild<QPlainTextEdit*>("phrase")->setPlainText(QString::fromStdString(PHRASE));
    }
    app.findChild<QPushButton*>("save")->click();
    if (!wait_idle(app)) throw std::runtime_error("first refresh did not end");

    // One payment out, so the history shows both signs.
    const wallet::BuiltTx tx = wallet::build_tx(acc, app.st()->utxos, OUTSIDE, 50000, 10, acc.address(1, 0));
    wallet::broadcast(tx.hex, ep);
    paid_out = tx.txid.hex();
    auto mined = chain.Post("/admin/mine", "{}", "application/json");
    if (!mined || mined->status != 200) throw std::runtime_error("the chain refused /admin/mine");
    pay(chain, acc.address(0, 3), 35000, false);
    // A tiny deposit on an address already paid: the coin list marks it.
    pay(chain, acc.address(0, 0), 600, false);
  }
  {
    gui::App app(ep, dialogs);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app)) throw std::runtime_error("window not shown");
    app.findChild<QLineEdit*>("unlock_password")->setText(QString::fromStdString(PASSWORD));
    shoot(app, out / "unlock.png");
    app.findChild<QPushButton*>("open")->click();
    if (!wait_idle(app)) throw std::runtime_error("refresh did not end");

    // Labels: the payment out, two receive addresses (one shown in
    // "Recibir", one that received), and a frozen coin.
    wallet::Session& session = app.session();
    session.label_tx(*wallet::Txid::from_hex(paid_out), "Alquiler de marzo");
    session.label_address(acc.address(0, 1), "Ahorro");
    session.label_address(acc.address(0, app.recv()), "Donaciones");
    for (const wallet::CoinRow& r : session.coins())
      if (r.coin.value == 120000) session.freeze(r.outpoint, true);
    app.findChild<QPushButton*>("refresh")->click();
    if (!wait_idle(app)) throw std::runtime_error("refresh did not end");
    auto* coins = app.findChild<QTreeWidget*>("coins");
    // Two confirmed coins ticked to pay from: "Enviar" says so.
    for (int i = 0; i < coins->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = coins->topLevelItem(i);
      if (row->text(3) == QStringLiteral("sí") && row->data(0, Qt::CheckStateRole).isValid())
        row->setCheckState(0, Qt::Checked);
    }

    auto* tabs = app.findChild<QTabWidget*>("tabs");
    tabs->setCurrentIndex(0);
    shoot(app, out / "wallet_recibir.png");
    tabs->setCurrentIndex(1);
    app.findChild<QLineEdit*>("to")->setText(QString::fromStdString(OUTSIDE));
    app.findChild<QLineEdit*>("amt")->setText(QStringLiteral("0.001"));
    app.findChild<QLineEdit*>("concept")->setText(QStringLiteral("Cena con Luis"));
    shoot(app, out / "wallet_enviar.png");
    tabs->setCurrentIndex(2);
    shoot(app, out / "wallet_movimientos.png");
    tabs->setCurrentIndex(3);
    shoot(app, out / "wallet_monedas.png");
    tabs->setCurrentIndex(2);

    auto* menu_button = app.findChild<QToolButton*>("walletMenu");
    QMenu* menu = menu_button->menu();
    menu->popup(
        menu_button->mapToGlobal(QPoint(menu_button->width() - menu->sizeHint().width(), menu_button->height())));
    shoot_with_popup(app, *menu, out / "wallet_menu.png");
    menu->hide();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gui::Application application(argc, argv);
  int rc = 1;
  try {
    rc = run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "wallet_gui_screenshots: " << e.what() << "\n";
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
