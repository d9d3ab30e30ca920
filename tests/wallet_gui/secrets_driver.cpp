// Goes once through everything in which the window holds a secret, in one
// process, so that a test can read what the process wrote: generate a
// phrase and fail its backup check, setup (refused twice, then a failure to
// write the file that goes to standard error, then done), lock, unlock with a
// wrong and then the right password, refresh, a refused payment, a payment, a
// payment whose completion fails, the phrase shown (after a wrong password),
// the password changed, the history exported, the idle lock, and a wallet
// file whose secret lacks its phrase. The secret dialogs are the program's
// own, typed into and closed here; the clipboard is written out at the end.
// Usage: wallet_gui_secrets_driver HOME_DIR CHAIN_ROOT BACKEND_ROOT GENERATED_FILE
// HOME_DIR becomes $HOME (the wallet file goes there); the roots are like
// http://127.0.0.1:18380, with the accounts of secrets_case.h already funded;
// the phrase the "Generar" button made is written to GENERATED_FILE, not to
// any output. Every dialog is written to standard output as
// "[kind] title: text" and answered yes. Exit code 0 when every step went as
// expected. Interface thread only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "secrets_case.h"
#include "wallet_core/wallet.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/secret_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace secrets_case;

// Shows nothing: writes each dialog to standard output and answers yes. Can
// be told to fail while showing "Enviada", as a failure inside a completion.
class PrintedDialogs final : public gui::Dialogs {
 public:
  int shown = 0;
  std::string last;  // "kind|title|text" of the latest dialog
  bool fail_on_sent = false;
  bool failed = false;

  void error(QWidget*, const QString& t, const QString& m) override { print("error", t, m); }
  void warning(QWidget*, const QString& t, const QString& m) override { print("warning", t, m); }
  void info(QWidget*, const QString& t, const QString& m) override {
    print("info", t, m);
    if (fail_on_sent && t == QStringLiteral("Enviada")) {
      failed = true;
      throw std::runtime_error("el aviso de envío no se pudo mostrar");
    }
  }
  bool question(QWidget*, const QString& t, const QString& m) override {
    print("question", t, m);
    return true;
  }

  // The program's own secret dialogs, shown, typed into and accepted; only
  // the fact that they were shown is written out.
  std::vector<std::string> words;      // typed into the backup check
  std::vector<std::string> passwords;  // typed into the next password dialogs
  std::vector<std::string> change;     // current, new, repeat
  std::optional<QString> save_path;

  std::optional<std::vector<wallet::SecureString>> backup_words(QWidget* parent,
                                                                const std::vector<std::size_t>& positions) override {
    print("words", QStringLiteral("backup"), QString::number(positions.size()));
    gui::QuizDialog d(parent, positions);
    d.show();
    for (std::size_t i = 0; i < words.size(); ++i)
      d.findChild<QLineEdit*>(QStringLiteral("quiz_word_%1").arg(i))->setText(QString::fromStdString(words[i]));
    d.accept();
    return std::move(d.answers());
  }
  std::optional<wallet::SecureString> password(QWidget* parent, const QString& t, const QString& m) override {
    print("password", t, m);
    gui::PasswordDialog d(parent, t, m);
    d.show();
    d.findChild<QLineEdit*>("dialog_password")->setText(QString::fromStdString(passwords.front()));
    passwords.erase(passwords.begin());
    d.accept();
    return std::move(d.answer());
  }
  void show_phrase(QWidget* parent, const wallet::WalletSecret& s) override {
    print("phrase", QStringLiteral("shown"), QString());
    gui::PhraseDialog d(parent, s);
    d.show();
    QTest::qWait(50);  // painted
    d.accept();
  }
  std::optional<gui::PasswordChange> password_change(QWidget* parent) override {
    print("change", QStringLiteral("password"), QString());
    gui::PasswordChangeDialog d(parent);
    d.show();
    const char* names[] = {"current_password", "new_password", "new_repeat"};
    for (int i = 0; i < 3; ++i) d.findChild<QLineEdit*>(names[i])->setText(QString::fromStdString(change.at(i)));
    d.accept();
    return std::move(d.answer());
  }
  std::optional<QString> save_file(QWidget*, const QString& t, const QString& name) override {
    print("save", t, name);
    return save_path;
  }

 private:
  void print(const char* kind, const QString& t, const QString& m) {
    ++shown;
    last = std::string(kind) + "|" + t.toStdString() + "|" + m.toStdString();
    std::cout << "[" << kind << "] " << t.toStdString() << ": " << m.toStdString() << std::endl;
  }
};

void step(const std::string& name) { std::cout << "step: " << name << std::endl; }

void expect(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

template <class W>
W* widget(gui::App& app, const char* name) {
  W* w = app.findChild<W*>(QString::fromLatin1(name));
  expect(w != nullptr, std::string("no widget named ") + name);
  return w;
}

void click(gui::App& app, const char* name) { widget<QPushButton>(app, name)->click(); }

void set_text(gui::App& app, const char* name, const std::string& text) {
  widget<QLineEdit>(app, name)->setText(QString::fromStdString(text));
}

// Waits until the background work started just before has completed.
void wait_idle(gui::App& app, const std::string& what) {
  expect(QTest::qWaitFor([&] { return app.status()->text().isEmpty(); }, 60000), what + " did not end");
}

void expect_dialog(PrintedDialogs& d, int before, const std::string& kind_title_text) {
  expect(d.shown == before + 1 && d.last == kind_title_text, "expected the dialog " + kind_title_text);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  expect(static_cast<bool>(out.flush()), "could not write " + p.string());
}

void trigger(gui::App& app, const char* action) {
  QAction* a = widget<QToolButton>(app, "walletMenu")->menu()->findChild<QAction*>(QString::fromLatin1(action));
  expect(a != nullptr, std::string("no menu entry ") + action);
  a->trigger();
}

void setup(gui::App& app, PrintedDialogs& d, const fs::path& generated_file) {
  step("generate");
  int n = d.shown;
  click(app, "generate");
  expect(d.shown == n + 1, "no warning after generating");
  auto* phrase = widget<QPlainTextEdit>(app, "phrase");
  const std::string generated = phrase->toPlainText().toStdString();
  write_file(generated_file, generated);

  // Words that are not the phrase's: refused, nothing saved.
  step("backup check failed");
  d.words = {"zoo", "zoo", "zoo"};
  set_text(app, "password", PASSWORD);
  set_text(app, "repeat", PASSWORD);
  n = d.shown;
  click(app, "save");
  expect(d.shown == n + 2 && d.last.rfind("error|Error|Alguna palabra", 0) == 0, "the wrong words were not refused");
  expect(!app.acc() && !fs::exists(wallet::WALLET_FILE()), "a failed backup check saved the wallet");
  expect(phrase->toPlainText().toStdString() == generated, "the phrase left the screen");

  step("setup refused: broken phrase");
  phrase->setPlainText(QString::fromStdString(PHRASE_BROKEN));
  set_text(app, "passphrase", PASSPHRASE);
  set_text(app, "password", PASSWORD);
  set_text(app, "repeat", PASSWORD);
  n = d.shown;
  click(app, "save");
  expect_dialog(d, n, "error|Error|Frase semilla no válida");

  step("setup refused: passwords differ");
  phrase->setPlainText(QString::fromStdString(PHRASE_TYPED));
  set_text(app, "repeat", MISTYPED_REPEAT);
  n = d.shown;
  click(app, "save");
  expect_dialog(d, n, "error|Error|La contraseña debe tener 8+ caracteres y coincidir");

  // A file where the wallet folder should be: saving fails after every check
  // has passed, with all three secrets in hand, and the failure goes to
  // standard error.
  step("setup: the wallet file cannot be written");
  set_text(app, "repeat", PASSWORD);
  write_file(wallet::DATA_DIR(), "not a folder");
  n = d.shown;
  click(app, "save");
  expect(d.shown == n && !app.acc(), "a failed save opened the wallet or showed a dialog");
  fs::remove(wallet::DATA_DIR());

  step("setup");
  click(app, "save");
  expect(app.acc() != nullptr, "setup did not open the wallet");
  wait_idle(app, "the first refresh");
  expect(d.shown == n, "the first refresh showed a dialog");
}

void lock_and_unlock(gui::App& app, PrintedDialogs& d, const std::string& password = PASSWORD) {
  step("lock");
  click(app, "lock");
  expect(!app.acc(), "still unlocked");

  step("unlock refused: wrong password");
  set_text(app, "unlock_password", WRONG_PASSWORD);
  const int n = d.shown;
  click(app, "open");
  expect_dialog(d, n, "error|Error|Contraseña incorrecta");

  step("unlock");
  set_text(app, "unlock_password", password);
  QTest::keyClick(widget<QLineEdit>(app, "unlock_password"), Qt::Key_Return);
  expect(app.acc() != nullptr, "the right password did not unlock");
  wait_idle(app, "the refresh after unlocking");
  expect(d.shown == n + 1, "the refresh showed a dialog");
  std::cout << widget<QLabel>(app, "bal")->text().toStdString() << std::endl;
}

void pay(gui::App& app, PrintedDialogs& d) {
  step("payment refused: more than the balance");
  widget<QLineEdit>(app, "to")->setText(QString::fromStdString(OUTSIDE));
  widget<QLineEdit>(app, "amt")->setText(QStringLiteral("5"));
  int n = d.shown;
  click(app, "send");
  expect_dialog(d, n, "error|Error|Saldo insuficiente");

  step("payment");
  widget<QLineEdit>(app, "amt")->setText(QStringLiteral("0.0003"));
  n = d.shown;
  click(app, "send");
  // The coins are checked in the background before the confirmation.
  expect(QTest::qWaitFor([&] { return d.shown == n + 1; }, 60000) && d.last.rfind("question|Confirmar envío|", 0) == 0,
         "no confirmation");
  wait_idle(app, "the broadcast");
  expect(d.shown == n + 2 && d.last.rfind("info|Enviada|TXID:\n", 0) == 0, "no \"Enviada\"");
  // The refresh the window starts by itself a few seconds after "Enviada".
  expect(QTest::qWaitFor([&] { return !app.status()->text().isEmpty(); }, 20000), "no refresh after paying");
  wait_idle(app, "the refresh after paying");
  std::cout << widget<QLabel>(app, "bal")->text().toStdString() << std::endl;

  // The completion fails while it shows its dialog; that failure goes to
  // standard error and the window goes on.
  step("payment whose completion fails");
  d.fail_on_sent = true;
  widget<QLineEdit>(app, "amt")->setText(QStringLiteral("0.0002"));
  n = d.shown;
  click(app, "send");
  expect(QTest::qWaitFor([&] { return d.shown == n + 1; }, 60000), "no confirmation");
  expect(QTest::qWaitFor([&] { return d.failed; }, 60000), "the completion did not fail");
  wait_idle(app, "the broadcast");
  d.fail_on_sent = false;
  click(app, "refresh");
  wait_idle(app, "the refresh after the failed completion");
  std::cout << widget<QLabel>(app, "bal")->text().toStdString() << std::endl;
}

void phrase_roads(gui::App& app, PrintedDialogs& d) {
  step("show phrase refused: wrong password");
  d.passwords = {WRONG_PASSWORD, PASSWORD};
  int n = d.shown;
  trigger(app, "showPhraseAction");
  expect_dialog(d, n + 1, "error|Error|Contraseña incorrecta");

  step("show phrase");
  n = d.shown;
  trigger(app, "showPhraseAction");
  expect(d.shown == n + 2 && d.last == "phrase|shown|", "the phrase was not shown");

  step("change password");
  d.change = {PASSWORD, NEW_PASSWORD, NEW_PASSWORD};
  n = d.shown;
  trigger(app, "changePasswordAction");
  expect(d.shown == n + 2 && d.last.rfind("info|Contraseña cambiada|", 0) == 0, "the password did not change");
  lock_and_unlock(app, d, NEW_PASSWORD);

  step("export history");
  d.save_path = QString::fromStdString((fs::path(std::getenv("HOME")) / "movimientos.csv").string());
  n = d.shown;
  trigger(app, "exportCsvAction");
  expect(d.shown == n + 2 && d.last.rfind("info|Exportado|", 0) == 0, "the history was not exported");

  step("idle lock");
  app.set_idle_lock_after(std::chrono::milliseconds(300));
  expect(QTest::qWaitFor([&] { return !app.acc(); }, 10000), "the idle wallet did not lock");
  app.set_idle_lock_after(gui::App::IDLE_LOCK_AFTER);
  set_text(app, "unlock_password", NEW_PASSWORD);
  click(app, "open");
  expect(app.acc() != nullptr, "the new password did not unlock");
  wait_idle(app, "the refresh after the idle lock");
}

// A secret that opens with the password but has no "m": the unlock screen
// says the file is damaged, with the passphrase (and the phrase, under
// another name) already decrypted; neither may reach the message.
void unlock_secret_without_phrase(gui::App& app, PrintedDialogs& d) {
  step("unlock a secret without its phrase");
  const std::string kept = read_file(wallet::WALLET_FILE());
  wallet::save_wallet(wallet::encrypt_secret({{"mnemonic", PHRASE}, {"p", PASSPHRASE}}, PASSWORD));
  click(app, "lock");
  set_text(app, "unlock_password", PASSWORD);
  const int n = d.shown;
  click(app, "open");
  expect_dialog(d, n,
                "error|Error|El archivo de la wallet está dañado: el secreto guardado no tiene la frase semilla "
                "(\"m\").");
  expect(!app.acc(), "a secret without a phrase opened");
  write_file(wallet::WALLET_FILE(), kept);
}

int run(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: wallet_gui_secrets_driver HOME_DIR CHAIN_ROOT BACKEND_ROOT GENERATED_FILE\n";
    return 2;
  }
  wallet::Endpoints ep;
  ep.esplora = std::string(argv[2]) + "/api";
  ep.api = std::string(argv[3]) + "/wallet/api/";
  ep.timeout = std::chrono::seconds(20);

  auto dialogs = std::make_shared<PrintedDialogs>();
  gui::App app(ep, dialogs);
  app.show();
  expect(QTest::qWaitForWindowExposed(&app), "window not shown");
  expect(widget<QPlainTextEdit>(app, "phrase") != nullptr, "no setup screen");

  setup(app, *dialogs, argv[4]);
  lock_and_unlock(app, *dialogs);
  pay(app, *dialogs);
  phrase_roads(app, *dialogs);
  unlock_secret_without_phrase(app, *dialogs);
  step("done");
  std::cout << "clipboard: " << QGuiApplication::clipboard()->text().toStdString() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application exists: the platform and the folder it may write.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc > 1) setenv("HOME", argv[1], 1);
  gui::Application application(argc, argv);
  int rc = 1;
  try {
    rc = run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "wallet_gui_secrets_driver: " << e.what() << "\n";
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
