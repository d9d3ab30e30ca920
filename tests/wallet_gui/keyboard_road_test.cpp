// Everything done with the keyboard alone, as someone who uses no mouse does
// it: each key goes to whichever widget has the focus, and the dialogs are
// the program's own, answered with keys too. A wallet created with its
// backup check; then, on the real local network, unlock, receive and copy,
// a payment read back from the chain, a movement labelled, a coin ticked and
// frozen, and the lock.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

#include "local_network.h"
#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

using ::testing::StartsWith;

// As the desktop does once a dialog has closed: the window under it takes
// the keyboard back (the offscreen platform leaves no window active).
void window_takes_keyboard_back() {
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget() || QApplication::activeWindow()) return;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
      w->activateWindow();
      (void)QTest::qWaitForWindowActive(w);
      return;
    }
}

// Where a key goes: the open menu, else the dialog on top, else the window.
QWidget* key_target() {
  window_takes_keyboard_back();
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  QWidget* top = QApplication::activeModalWidget();
  if (!top) top = QApplication::activeWindow();
  if (!top) return nullptr;
  return top->focusWidget() ? top->focusWidget() : top;
}

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = key_target();
  ASSERT_NE(target, nullptr) << "no window takes the keyboard";
  QTest::keyClick(target, key, mods);
}

// Each character as a key press and release; one with no key of its own on
// the test's keymap ("ñ") comes as a keyboard layout sends it: its text.
void type(const QString& text) {
  QWidget* target = key_target();
  ASSERT_NE(target, nullptr) << "no window takes the keyboard";
  for (const QChar c : text) {
    if (c.unicode() < 0x80)
      QTest::keyClick(target, c.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// The widget that has the keyboard, by object name ("" for none).
std::string focused() {
  QWidget* w = key_target();
  return w ? w->objectName().toStdString() : std::string();
}

// The text of the focused button as drawn (without its Alt letter's "&").
QString focused_button() {
  auto* b = qobject_cast<QAbstractButton*>(key_target());
  return b ? QString(b->text()).remove(QLatin1Char('&')) : QString();
}

// Presses Tab until the widget named name has the focus; false after a
// whole round without it.
bool tab_to(const char* name) {
  for (int i = 0; i < 30; ++i) {
    if (focused() == name) return true;
    press(Qt::Key_Tab);
  }
  return false;
}

// Runs act on the next dialog once it is shown and holds the keyboard, from
// inside the dialog's own event loop (where the program waits for it).
void on_next_dialog(std::function<void(QDialog*)> act) {
  auto* poll = new QTimer;
  QPointer<QWidget> before = QApplication::activeModalWidget();
  QObject::connect(poll, &QTimer::timeout, [poll, act, before] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d || d == before || !d->isVisible()) return;
    if (!d->isActiveWindow()) {
      d->activateWindow();  // as the desktop gives a new dialog the keyboard
      return;
    }
    poll->stop();
    poll->deleteLater();
    act(d);
  });
  poll->start(10);
}

class KeyboardTest : public ::testing::Test {
 protected:
  void start(const wallet::Endpoints& ep) {
    app = std::make_unique<gui::App>(ep, gui::message_boxes());
    app->show();
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
  }
  void TearDown() override {
    if (app) wait_until([&] { return !app->refreshing() && !app->paying(); });
  }
  bool refreshed() {
    return wait_until([&] { return app->st().has_value() && !app->refreshing(); });
  }

  TempHome home;
  std::unique_ptr<gui::App> app;
  std::vector<std::string> said;  // "title: text" of each message box met
};

// Remembers a message box's words, then closes it with Enter.
void read_and_close(std::vector<std::string>& said, QDialog* d) {
  auto* box = qobject_cast<QMessageBox*>(d);
  said.push_back((d->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString())).toStdString());
  press(Qt::Key_Return);
}

TEST_F(KeyboardTest, CreatesAWalletWithItsBackupCheck) {
  FakeServices services;
  start(services.endpoints());
  ASSERT_EQ(focused(), "phrase") << "the first field";

  // "Generar": back one field; Space. The advice closes with Enter and the
  // focus is on the words, where a screen reader reads them.
  press(Qt::Key_Backtab);
  ASSERT_EQ(focused(), "generate");
  on_next_dialog([&](QDialog* d) { read_and_close(said, d); });
  press(Qt::Key_Space);
  ASSERT_THAT(said, ::testing::ElementsAre(StartsWith("Apunta tu frase: Escribe estas 12 palabras")));
  ASSERT_EQ(focused(), "phrase");
  const QStringList words = find<QPlainTextEdit>(*app, "phrase")->toPlainText().split(QLatin1Char(' '));
  ASSERT_EQ(words.size(), 12);

  // A repetition that differs: the error, then the focus where the password
  // is typed again. Alt with a label's letter goes to its field.
  press(Qt::Key_C, Qt::AltModifier);
  ASSERT_EQ(focused(), "password");
  type(QStringLiteral("contraseña segura"));
  press(Qt::Key_R, Qt::AltModifier);
  ASSERT_EQ(focused(), "repeat");
  type(QStringLiteral("contraseña segurA"));
  on_next_dialog([&](QDialog* d) { read_and_close(said, d); });
  press(Qt::Key_Return);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "Error: La contraseña debe tener 8+ caracteres y coincidir");
  EXPECT_EQ(focused(), "password");

  // Right, then the backup check: each word typed in the field its label
  // names, Tab between them, Enter to accept.
  // (Alt takes the focus with the text selected: End keeps it.)
  press(Qt::Key_R, Qt::AltModifier);
  press(Qt::Key_End);
  press(Qt::Key_Backspace);
  type(QStringLiteral("a"));
  std::vector<std::string> asked;
  on_next_dialog([&](QDialog* d) {
    if (!qobject_cast<QLineEdit*>(d->focusWidget())) return read_and_close(said, d);
    for (int i = 0; i < 3; ++i) {
      QWidget* field = d->focusWidget();
      const QString name = field->accessibleName();  // "Palabra n.º 7"
      asked.push_back(name.toStdString());
      type(words.at(name.section(QLatin1Char(' '), -1).toInt() - 1));
      press(Qt::Key_Tab);
    }
    press(Qt::Key_Return);
  });
  press(Qt::Key_Return);
  ASSERT_EQ(said.size(), 2u) << said.back();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_THAT(asked[0], StartsWith("Palabra n.º "));
  ASSERT_TRUE(wait_until([&] { return app->acc() != nullptr; })) << "the wallet never opened";
  EXPECT_EQ(focused(), "addr") << "the wallet screen's first field";
  ASSERT_TRUE(refreshed());
}

TEST_F(KeyboardTest, PaysOnTheLocalNetworkAndTheChainHasThePayment) {
  LocalNetwork net;
  const wallet::Account& acc = reference_account();
  net.pay(acc.address(0, 0), 100'000, true);
  write_wallet(ABANDON, "", "contraseña segura");
  start(net.endpoints());

  // Unlock: the password, Enter.
  ASSERT_EQ(focused(), "unlock_password");
  type(QStringLiteral("contraseña segura"));
  press(Qt::Key_Return);
  ASSERT_NE(app->acc(), nullptr);
  ASSERT_TRUE(refreshed());
  ASSERT_EQ(focused(), "addr");

  // Receive: Tab to "Copiar", Enter.
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "copy");
  press(Qt::Key_Return);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), acc.address(0, 1));

  // Send: the next tab, each field by its label's letter or by Tab, Enter
  // in the form. The confirmation offers "No" first; Tab to "Sí", Space.
  press(Qt::Key_Tab, Qt::ControlModifier);
  press(Qt::Key_D, Qt::AltModifier);
  ASSERT_EQ(focused(), "to");
  type(QString::fromStdString(OUTSIDE));
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "amt");
  type(QStringLiteral("0.0001"));
  press(Qt::Key_M, Qt::AltModifier);
  press(Qt::Key_A, Qt::ControlModifier);
  type(QStringLiteral("2"));
  std::string txid;
  QString default_answer;
  on_next_dialog([&](QDialog* d) {
    said.push_back(d->windowTitle().toStdString());
    default_answer = focused_button();
    for (int i = 0; i < 3 && focused_button() != QStringLiteral("Sí"); ++i) press(Qt::Key_Tab);
    on_next_dialog([&](QDialog* sent) {
      const QString text = qobject_cast<QMessageBox*>(sent)->text();
      txid = text.section(QLatin1Char('\n'), 1, 1).toStdString();
      read_and_close(said, sent);
    });
    press(Qt::Key_Space);
  });
  press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !txid.empty(); }, 20000)) << "never sent";
  EXPECT_EQ(said.at(0), "Confirmar envío");
  EXPECT_EQ(default_answer, QStringLiteral("No")) << "Enter alone never pays";
  EXPECT_THAT(said.at(1), StartsWith("Enviada: TXID:\n"));

  // Read back from the chain.
  const wallet::Json tx = net.chain_tx(txid);
  ASSERT_FALSE(tx.is_null()) << "the chain does not know " << txid;
  EXPECT_EQ(tx.at("vout").at(0).at("scriptpubkey_address"), OUTSIDE);
  EXPECT_EQ(tx.at("vout").at(0).at("value"), 10'000);

  // History: the list is the tab's first field; Down to a row, Tab to
  // "Etiquetar…", Enter, the label, Enter.
  ASSERT_TRUE(wait_until([&] { return !app->refreshing() && screen::tree(*app)->topLevelItemCount() == 2; }, 20000));
  press(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(focused(), "tree");
  press(Qt::Key_Down);
  ASSERT_EQ(screen::tree(*app)->selectedItems().size(), 1);
  const std::string labelled = screen::tree(*app)->selectedItems()[0]->text(1).toStdString();
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "labelTxButton");
  on_next_dialog([&](QDialog*) {
    type(QStringLiteral("Cena con Luis"));
    press(Qt::Key_Return);
  });
  press(Qt::Key_Return);
  EXPECT_EQ(app->session().labels().tx(*wallet::Txid::from_hex(labelled)), "Cena con Luis");

  // Coins: back to the tab bar and Tab into the list, which arrives on its
  // first coin, selected (the only one left: the change); Space ticks it,
  // Tab to "Congelar", Enter.
  press(Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(focused(), "coins");
  press(Qt::Key_Backtab);
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "coins");
  ASSERT_EQ(find<QTreeWidget>(*app, "coins")->selectedItems().size(), 1);
  press(Qt::Key_Space);
  EXPECT_EQ(app->session().chosen_coins().size(), 1u);
  ASSERT_TRUE(tab_to("freezeButton"));
  press(Qt::Key_Return);
  EXPECT_GT(app->session().balance().frozen, 0);
  EXPECT_TRUE(app->session().chosen_coins().empty()) << "a frozen coin is chosen no more";

  // F5 refreshes; then Tab round to "Bloquear", Enter.
  press(Qt::Key_F5);
  EXPECT_TRUE(app->refreshing());
  ASSERT_TRUE(refreshed());
  ASSERT_TRUE(tab_to("lock"));
  press(Qt::Key_Return);
  EXPECT_EQ(app->acc(), nullptr);
  EXPECT_EQ(focused(), "unlock_password");
}

}  // namespace
}  // namespace gui_test
