// The setup and unlock screens: layout, the order of the checks, what is
// stored, unlocking with wrong and right passwords, a damaged wallet file,
// and the failures that go to standard error instead of a dialog.
#include <filesystem>
#include <fstream>
#include <memory>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_services.h"
#include "gui_kit.h"
#include "temp_home.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;

// One text answers both password faults, too short and not matching, so the refusal table below
// tells them apart only by its inputs.
const char* const BAD_PASSWORD = "La contraseña debe tener 8+ caracteres y coincidir";
// First receiving address of the ABANDON phrase with an empty passphrase, under m/84'/0'/0'. Tests
// compare with it to show that no passphrase slipped in, or, when it must differ, that one was
// used.
const char* const BIP84_RECEIVE_0 = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";

// Texts of the labels and buttons of the current screen, top to bottom.
std::vector<std::string> screen_texts(QWidget& app) {
  // Each text is paired with its vertical position, since findChildren follows the object tree and
  // not the layout.
  std::vector<std::pair<int, std::string>> found;
  for (QWidget* w : app.findChild<QFrame*>("body")->findChildren<QWidget*>()) {
    std::string text;
    if (auto* l = qobject_cast<QLabel*>(w))
      text = QString(l->text()).remove(QLatin1Char('&')).toStdString();  // as drawn
    else if (auto* b = qobject_cast<QPushButton*>(w))
      text = "[" + b->text().toStdString() + "]";
    else if (auto* e = qobject_cast<QLineEdit*>(w))
      text = e->echoMode() == QLineEdit::Password ? "<***>" : "<entry>";
    else if (qobject_cast<QPlainTextEdit*>(w))
      text = "<phrase>";
    else
      continue;
    // Mapped to the window and not to the parent, so that widgets inside nested containers can be
    // compared with each other.
    found.emplace_back(w->mapTo(&app, QPoint(0, 0)).y(), text);
  }
  // Stable, so widgets at the same height keep the order findChildren gave them and the list does
  // not vary between runs.
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Shared base of the setup and unlock tests. It does not start the app itself: each derived SetUp
// first puts the wallet file in the state it needs and then calls start(), because the file found
// at start-up decides which screen appears.
class ScreenTest : public ::testing::Test {
 protected:
  // The ASSERT returns from start() alone. When the call comes from SetUp, googletest sees the
  // fatal failure and skips the test body.
  void start() {
    app = std::make_unique<gui::App>(services.endpoints(), dialogs);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  }
  // Leaves no refresh running into the next test.
  void TearDown() override {
    // Opening a wallet starts a refresh, and the status text stays non-empty while it runs. The
    // null check covers a test that ended without an app.
    if (app) wait_until([&] { return status_text(*app).isEmpty(); });
  }
  template <class W>
  W* get(const char* name) {
    // A missing widget is recorded as a failure under its object name. Tests that expect a widget
    // to be absent call find directly instead.
    W* w = find<W>(*app, name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The balance label serves as the mark of the wallet screen; finding none means setup or unlock
  // is still showing.
  bool on_wallet_screen() { return screen::bal(*app) != nullptr; }

  // Members are destroyed in reverse order, so the app goes first, while the services whose
  // endpoints it was given and the temporary home still exist. Keep app last.
  TempHome home;
  FakeServices services;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  std::unique_ptr<gui::App> app;
};

// ---------------------------------------------------------------- setup ----

class SetupTest : public ScreenTest {
 protected:
  // No wallet file is written beforehand, so the app comes up on the setup screen.
  void SetUp() override { start(); }
  void fill(const QString& phrase, const QString& passphrase, const QString& pw, const QString& repeat) {
    get<QPlainTextEdit>("phrase")->setPlainText(phrase);
    get<QLineEdit>("passphrase")->setText(passphrase);
    get<QLineEdit>("password")->setText(pw);
    get<QLineEdit>("repeat")->setText(repeat);
  }
  // A real mouse event, so a disabled button would ignore it, as it would for a user.
  void press_save() { QTest::mouseClick(get<QPushButton>("save"), Qt::LeftButton); }
};

TEST_F(SetupTest, LayoutTextsAndSettings) {
  EXPECT_EQ(
      screen_texts(*app),
      (std::vector<std::string>{
          "Crear o restaurar wallet", "[Generar nueva frase de 12 palabras]",
          "Frase semilla (nueva o para restaurar):", "<phrase>", "Passphrase BIP39 opcional:", "<***>",
          "Contraseña para cifrar en este equipo (8+):", "<***>", "Repetir contraseña:", "<***>", "[Guardar wallet]"}));
  // The heading is taken as the first label in the body, so a label created before it would break
  // this lookup.
  auto* heading = app->findChild<QFrame*>("body")->findChildren<QLabel*>()[0];
  EXPECT_EQ(heading->font().pointSize(), 14);
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(heading->font().family(), QApplication::font().family());

  auto* phrase = get<QPlainTextEdit>("phrase");
  EXPECT_EQ(phrase->wordWrapMode(), QTextOption::WordWrap);
  EXPECT_EQ(phrase->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  // Room for three lines plus frame and margins, but not for a fourth. With a line spacing of 17
  // pixels the height must be from 51 to 67.
  const int line = phrase->fontMetrics().lineSpacing();
  EXPECT_GE(phrase->height(), 3 * line);
  EXPECT_LT(phrase->height(), 4 * line);
  EXPECT_GT(phrase->width(), app->width() - 40) << "full width";

  // The keyboard is in the first field, the phrase box.
  EXPECT_EQ(app->focusWidget(), phrase);
}

// Return in the phrase box starts a line (which the phrase's reading
// drops); in a one-line field it is "Guardar wallet".
TEST_F(SetupTest, ReturnStartsALineInThePhraseBoxAndSavesFromAField) {
  fill(QString::fromStdString(ABANDON), "", "12345678", "12345678");
  auto* phrase = get<QPlainTextEdit>("phrase");
  // setPlainText leaves the cursor at the start, where Return would put the new line before the
  // phrase and the endsWith check would fail.
  phrase->moveCursor(QTextCursor::End);
  QTest::keyClick(phrase, Qt::Key_Return);
  EXPECT_TRUE(phrase->toPlainText().endsWith('\n')) << "Return starts a new line in the phrase box";
  EXPECT_TRUE(dialogs->shown.empty());
  // Checked before the second Return, so the file found afterwards can only come from the key
  // pressed in the field.
  EXPECT_FALSE(std::filesystem::exists(wallet::WALLET_FILE()));
  QTest::keyClick(get<QLineEdit>("repeat"), Qt::Key_Return);
  EXPECT_TRUE(std::filesystem::exists(wallet::WALLET_FILE()));
  EXPECT_TRUE(on_wallet_screen());
}

// One row of the refusal table: what is typed and the message it must give. The typed values are
// QString so they can be compared directly with what the widgets still hold.
struct RefusedCase {
  const char* why;
  QString phrase, pw, repeat;
  const char* message;
};

TEST_F(SetupTest, ChecksInOrderAndLeavesTheScreenAsItWas) {
  const QString good = QString::fromStdString(ABANDON);
  // Both words are in the BIP39 list, next to each other, so the changed phrase passes the word
  // lookup and fails on the checksum alone.
  const QString changed_word = QString::fromStdString(ABANDON).replace("about", "above");
  // The first row breaks the phrase, the length and the repetition at once, and expects the phrase
  // message, which fixes the order of the checks. The last two rows hold seven characters that a
  // count of UTF-8 bytes or of UTF-16 units would take for 14 and let through; length is counted
  // in code points.
  const RefusedCase cases[] = {
      {"invalid phrase before any password problem", "esto no es una frase", "corta", "otra",
       "Frase semilla no válida"},
      {"empty phrase", "", "12345678", "12345678", "Frase semilla no válida"},
      {"checksum mismatch", changed_word, "12345678", "12345678", "Frase semilla no válida"},
      {"word outside the list", good + " zzzz", "12345678", "12345678", "Frase semilla no válida"},
      {"7 characters", good, "1234567", "1234567", BAD_PASSWORD},
      {"same length, other repetition", good, "12345678", "12345679", BAD_PASSWORD},
      {"a trailing space counts", good, "12345678 ", "12345678", BAD_PASSWORD},
      {"7 code points in 14 bytes", good, QString::fromUtf8("ñññññññ"), QString::fromUtf8("ñññññññ"), BAD_PASSWORD},
      {"7 code points in 14 UTF-16 units", good, QString::fromUtf8("😀😀😀😀😀😀😀"), QString::fromUtf8("😀😀😀😀😀😀😀"),
       BAD_PASSWORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    dialogs->shown.clear();
    fill(c.phrase, "pp", c.pw, c.repeat);
    press_save();
    // Exactly one dialog: the first failed check ends the save, and later ones add no message of
    // their own.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", c.message}));
    EXPECT_FALSE(std::filesystem::exists(wallet::WALLET_FILE()));
    EXPECT_FALSE(on_wallet_screen());
    // The typed text must survive a refusal, so the user can correct it instead of starting again.
    EXPECT_EQ(get<QPlainTextEdit>("phrase")->toPlainText(), c.phrase);
    EXPECT_EQ(get<QLineEdit>("password")->text(), c.pw);
    EXPECT_EQ(app->acc(), nullptr);
  }
}

// Seven digits and a blank make eight. Trimming before the length check would leave seven and
// refuse the password.
TEST_F(SetupTest, EightCharactersPassAndThePasswordIsUsedAsTyped) {
  // Eight code points with a trailing blank: the blank is part of it.
  fill(QString::fromStdString(ABANDON), "", "1234567 ", "1234567 ");
  press_save();
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_TRUE(on_wallet_screen());
  const wallet::Json box = wallet::load_wallet();
  EXPECT_EQ(wallet::decrypt_secret(box, "1234567 ").at("m"), ABANDON);
  // The same password without its blank must fail to decrypt; otherwise the blank was dropped
  // before the key was derived.
  EXPECT_THROW(wallet::decrypt_secret(box, "1234567"), wallet::ValueError);
}

// Counterpart of the refused seven-emoji row: one more code point reaches the minimum. Decrypting
// with the UTF-8 bytes then shows that characters outside the basic plane reach the encryption
// whole.
TEST_F(SetupTest, EightCodePointsBeyondTheBasicPlaneAreEnough) {
  const QString pw = QString::fromUtf8("😀😀😀😀😀😀😀😀");
  fill(QString::fromStdString(ABANDON), "", pw, pw);
  press_save();
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_TRUE(on_wallet_screen());
  EXPECT_EQ(wallet::decrypt_secret(wallet::load_wallet(), pw.toStdString()).at("m"), ABANDON);
}

TEST_F(SetupTest, PhraseIsStoredNormalisedAndPassphraseAsTyped) {
  // Mixes capitals, doubled blanks, a tab, line breaks and blanks at both ends. What is stored
  // must still equal ABANDON, in lower case with single blanks.
  const QString typed = QString::fromStdString(
      "  ABANDON abandon\nABANDON  abandon\tabandon abandon\n"
      "abandon Abandon abandon abandon abandon ABOUT \n");
  const QString passphrase = QString::fromUtf8(" Mi Frase ñ ");
  fill(typed, passphrase, "contraseña larga", "contraseña larga");
  press_save();
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_TRUE(on_wallet_screen());

  const wallet::Json secret = wallet::decrypt_secret(wallet::load_wallet(), "contraseña larga");
  // Compares the whole object, so an extra key in the stored secret would fail too. The passphrase
  // keeps its outer blanks and capitals, because any change to it gives a different seed.
  EXPECT_EQ(secret, (wallet::Json{{"m", ABANDON}, {"p", passphrase.toStdString()}}));
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(app->acc()->address(0, 0), wallet::Account(ABANDON, passphrase.toStdString()).address(0, 0));
  // Without this, a passphrase ignored both by the app and by Account would go unnoticed.
  EXPECT_NE(app->acc()->address(0, 0), BIP84_RECEIVE_0);
}

TEST_F(SetupTest, EmptyPassphraseIsStoredEmptyAndOpensTheReferenceAccount) {
  fill(QString::fromStdString(ABANDON), "", "12345678", "12345678");
  press_save();
  ASSERT_TRUE(on_wallet_screen());
  // "p" is written even when empty. The unlock screen also accepts a secret that lacks it.
  EXPECT_EQ(wallet::decrypt_secret(wallet::load_wallet(), "12345678"), (wallet::Json{{"m", ABANDON}, {"p", ""}}));
  EXPECT_EQ(app->acc()->address(0, 0), BIP84_RECEIVE_0);
  EXPECT_EQ(app->acc()->path, "m/84'/0'/0'");
  // open() starts the first refresh right away.
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  // The address comes from the account itself, so it is on screen while the first refresh is still
  // running.
  EXPECT_EQ(screen::addr(*app)->text().toStdString(), BIP84_RECEIVE_0);
}

TEST_F(SetupTest, SaveReplacesAnExistingFileWithoutAsking) {
  // Start-up found "{}": setup is shown, and saving replaces that file.
  app.reset();
  std::filesystem::create_directories(wallet::DATA_DIR());
  // The unnamed stream closes at the end of the statement, so its contents are on disk before
  // start() looks for them.
  std::ofstream(wallet::WALLET_FILE()) << "{}";
  start();
  fill(QString::fromStdString(ABANDON), "", "12345678", "12345678");
  press_save();
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(wallet::decrypt_secret(wallet::load_wallet(), "12345678").at("m"), ABANDON);
}

TEST_F(SetupTest, GenerateReplacesWhatWasTypedAndWarns) {
  auto* phrase = get<QPlainTextEdit>("phrase");
  phrase->setPlainText("lo que había escrito");
  QTest::mouseClick(get<QPushButton>("generate"), Qt::LeftButton);
  const std::string first = phrase->toPlainText().toStdString();
  EXPECT_TRUE(wallet::valid_mnemonic(first));
  // Eleven blanks separate twelve words. The next check shows that the generated phrase is already
  // in normal form, so saving it stores exactly what the user copied down.
  EXPECT_EQ(std::count(first.begin(), first.end(), ' '), 11);
  EXPECT_EQ(wallet::norm(first), first);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"warning", "Apunta tu frase",
                                      "Escribe estas 12 palabras en papel y guárdalas en lugar seguro.\n"
                                      "Quien las tenga controla tus bitcoin. No las compartas nunca."}));
  // The phrase is already in the box while the warning is open.
  std::string seen_while_open;
  // The hook runs while the dialog counts as open, so it catches the box at the moment the user is
  // told to write the words down. Filling the box after the warning would leave the previous
  // phrase here.
  dialogs->on_show = [&](const Shown&) { seen_while_open = phrase->toPlainText().toStdString(); };
  QTest::mouseClick(get<QPushButton>("generate"), Qt::LeftButton);
  // Twelve words carry 128 random bits, so an equal second phrase would mean that the generator
  // repeats itself.
  EXPECT_NE(phrase->toPlainText().toStdString(), first);
  EXPECT_EQ(seen_while_open, phrase->toPlainText().toStdString());
}

TEST_F(SetupTest, FailureToWriteGoesToStderrAndTheScreenStays) {
  // A plain file where the data directory should be: creating it fails.
  std::ofstream(home.path() / ".torvale_wallet") << "x";
  fill(QString::fromStdString(ABANDON), "", "12345678", "12345678");
  // Capture starts just before the click and ends at GetCapturedStderr, so err holds only what the
  // save wrote.
  testing::internal::CaptureStderr();
  press_save();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("torvale_wallet"));
  // The error must name the path that failed, but neither the password nor any word of the phrase
  // may reach standard error.
  EXPECT_THAT(err, ::testing::Not(HasSubstr("12345678")));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("abandon")));
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_FALSE(on_wallet_screen());
  EXPECT_EQ(app->acc(), nullptr);
  EXPECT_NE(find<QPushButton>(*app, "save"), nullptr);
}

// --------------------------------------------------------------- unlock ----

class UnlockTest : public ScreenTest {
 protected:
  // The file has to exist before start(), or the app would show setup instead of unlock.
  void SetUp() override {
    write_wallet(ABANDON, "", "contraseña segura");
    start();
  }
  // Looks the entry up afresh on each call, so no pointer is kept across a change of screen.
  QLineEdit* entry() { return get<QLineEdit>("unlock_password"); }
  void press_open() { QTest::mouseClick(get<QPushButton>("open"), Qt::LeftButton); }
};

TEST_F(UnlockTest, LayoutAndFocus) {
  EXPECT_EQ(screen_texts(*app), (std::vector<std::string>{"Desbloquear wallet", "<***>", "[Abrir]"}));
  auto* heading = app->findChild<QFrame*>("body")->findChildren<QLabel*>()[0];
  EXPECT_EQ(heading->font().pointSize(), 14);
  EXPECT_TRUE(heading->font().bold());
  // Each centred at its natural width, from the top of the body.
  auto* body = app->findChild<QFrame*>("body");
  // The casts give the braced list a single element type, which the range loop needs in order to
  // deduce it.
  for (QWidget* w : {static_cast<QWidget*>(heading), static_cast<QWidget*>(entry()),
                     static_cast<QWidget*>(get<QPushButton>("open"))}) {
    const int left = w->mapTo(body, QPoint(0, 0)).x();
    // Halving whole pixels can round either way, hence the tolerance of one.
    EXPECT_NEAR(left + w->width() / 2, body->width() / 2, 1);
    EXPECT_EQ(w->width(), w->sizeHint().width());
  }
  EXPECT_EQ(heading->mapTo(body, QPoint(0, 0)).y(), 10);
  EXPECT_EQ(QApplication::focusWidget(), entry());
  EXPECT_EQ(entry()->displayText(), QString());
}

TEST_F(UnlockTest, WrongPasswordKeepsTheScreenAndTheTypedText) {
  QTest::keyClicks(entry(), "equivocada");
  press_open();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", "Contraseña incorrecta"}));
  EXPECT_EQ(entry()->text().toStdString(), "equivocada");
  // Ten letters typed, ten asterisks drawn: the mask shows the length but none of the text.
  EXPECT_EQ(entry()->displayText().toStdString(), "**********");
  EXPECT_EQ(app->acc(), nullptr);
  EXPECT_FALSE(on_wallet_screen());

  // Return behaves exactly like the button.
  QTest::keyClick(entry(), Qt::Key_Return);
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1], (Shown{"error", "Error", "Contraseña incorrecta"}));
  EXPECT_EQ(entry()->text().toStdString(), "equivocada");
}

TEST_F(UnlockTest, RightPasswordOpensTheWallet) {
  entry()->setText(QString::fromUtf8("contraseña segura"));
  press_open();
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(app->acc()->address(0, 0), BIP84_RECEIVE_0);
  EXPECT_TRUE(on_wallet_screen());
  // The old entry is searched for after settle() and not straight after the click, which gives the
  // replaced screen time to be removed.
  settle();
  EXPECT_EQ(find<QLineEdit>(*app, "unlock_password"), nullptr);
}

TEST_F(UnlockTest, ReturnInTheEntryOpensTheWallet) {
  entry()->setText(QString::fromUtf8("contraseña segura"));
  QTest::keyClick(entry(), Qt::Key_Return);
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(app->acc()->address(0, 0), BIP84_RECEIVE_0);
  EXPECT_TRUE(on_wallet_screen());
}

TEST_F(UnlockTest, FileTurnedInvalidShowsTheParserDescription) {
  // The app started on a valid file and this cuts it off in mid-object, so the error appears only
  // when Open reads the file again.
  std::ofstream(wallet::WALLET_FILE(), std::ios::trunc) << "{\"v\": 1,";
  std::string expected;
  // The expected text is taken from load_wallet itself, which keeps the test free of the JSON
  // parser's exact wording.
  try {
    wallet::load_wallet();
  } catch (const wallet::ValueError& e) {
    expected = e.what();
  }
  // Fails here if load_wallet accepted the broken file, since there would then be no message to
  // compare with.
  ASSERT_FALSE(expected.empty());
  entry()->setText(QString::fromUtf8("contraseña segura"));
  press_open();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", expected}));
  EXPECT_EQ(entry()->text(), QString::fromUtf8("contraseña segura"));
  EXPECT_EQ(app->acc(), nullptr);
}

TEST_F(UnlockTest, BadSaltIsReportedWithItsDescription) {
  wallet::Json box = wallet::load_wallet();
  // Blanks and "!" are outside the base64 alphabet, so decoding fails whatever the password is.
  box["salt"] = "no es base64!";
  wallet::save_wallet(box);
  entry()->setText(QString::fromUtf8("contraseña segura"));
  press_open();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].title, "Error");
  // The password is right, so blaming it would send the user looking in the wrong place.
  EXPECT_NE(dialogs->shown[0].text, "Contraseña incorrecta");
  EXPECT_FALSE(on_wallet_screen());
}

// One app serves all the rows. That works because each refusal leaves the unlock screen up for the
// next one.
TEST_F(UnlockTest, DamagedOrVanishedFileIsToldAndTheScreenStays) {
  struct Case {
    const char* why;
    std::function<void()> damage;
    const char* message;
  };
  const Case cases[] = {
      {"the file vanished", [] { std::filesystem::remove(wallet::WALLET_FILE()); },
       "No se encuentra el archivo de la wallet."},
      {"a box without \"salt\"",
       [] {
         wallet::Json box = wallet::load_wallet();
         box.erase("salt");
         wallet::save_wallet(box);
       },
       "El archivo de la wallet está dañado: falta \"salt\"."},
      {"a secret without \"m\"",
       [] {
         // Encrypted under the right password, so decryption succeeds and the missing phrase is
         // what gets reported.
         wallet::save_wallet(wallet::encrypt_secret({{"p", ""}}, "contraseña segura"));
       },
       "El archivo de la wallet está dañado: el secreto guardado no tiene la frase semilla (\"m\")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    dialogs->shown.clear();
    // Restores a good file before each kind of damage, so that no row inherits the fault of the
    // one before.
    write_wallet(ABANDON, "", "contraseña segura");
    c.damage();
    entry()->setText(QString::fromUtf8("contraseña segura"));
    testing::internal::CaptureStderr();
    press_open();
    // These failures are told in the dialog alone, unlike a failed write during setup, which goes
    // to standard error without a dialog.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", c.message}));
    EXPECT_EQ(app->acc(), nullptr);
    EXPECT_FALSE(on_wallet_screen());
    EXPECT_EQ(entry()->text(), QString::fromUtf8("contraseña segura"));
  }
}

TEST_F(UnlockTest, SecretWithoutPassphraseOpensWithAnEmptyOne) {
  // Replaces the file from SetUp with a secret that has no "p". That counts as an empty
  // passphrase, whereas a missing "m" is an error.
  wallet::save_wallet(wallet::encrypt_secret({{"m", ABANDON}}, "contraseña segura"));
  entry()->setText(QString::fromUtf8("contraseña segura"));
  press_open();
  EXPECT_TRUE(dialogs->shown.empty());
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(app->acc()->address(0, 0), BIP84_RECEIVE_0);
}

TEST_F(UnlockTest, StoredPassphraseIsUsed) {
  // Written after the app has started, so this also shows that the file is read when Open is
  // pressed. A passphrase left unused would give BIP84_RECEIVE_0 instead of the expected address.
  write_wallet(ABANDON, "TREZOR", "contraseña segura");
  entry()->setText(QString::fromUtf8("contraseña segura"));
  press_open();
  ASSERT_NE(app->acc(), nullptr);
  EXPECT_EQ(app->acc()->address(0, 0), wallet::Account(ABANDON, "TREZOR").address(0, 0));
}

}  // namespace
}  // namespace gui_test
