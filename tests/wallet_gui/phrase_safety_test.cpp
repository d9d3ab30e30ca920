// Keeping the phrase safe in the window: the backup check at setup, the menu
// with the phrase shown again, the password change and the CSV export, the
// idle lock, and payment links in "Dirección destino". Real widgets, real
// wallet files in a temporary HOME, dialogs answered by the recorder.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open_wallet_fixture.h"

namespace gui_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string PASSWORD = "contraseña-larga";
// Compared whole with what the window shows, so it must match that text to the letter.
const std::string QUIZ_WRONG =
    "Alguna palabra no coincide con tu frase. Revisa lo que apuntaste y vuelve a intentarlo.";

// Binary mode keeps each byte as stored, which the "\r" check on the CSV and the before and after
// comparison of the wallet file rely on. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> words_of(const std::string& phrase) {
  std::istringstream in(phrase);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The kinds alone, in the order shown, for tests that care which dialogs came and not what they
// said.
std::vector<std::string> kinds(const Recorder& r) {
  std::vector<std::string> out;
  for (const Shown& s : r.shown) out.push_back(s.kind);
  return out;
}

// ------------------------------------------------------------ backup check --

class BackupCheckTest : public ::testing::Test {
 protected:
  // No wallet file is written first, so the window starts at setup, where the phrase box and the
  // two password fields are.
  void SetUp() override {
    app = std::make_unique<gui::App>(services.endpoints(), dialogs);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  }
  // A save that succeeds opens the wallet and starts a refresh; waiting for the status line to
  // empty lets it end before the members go.
  void TearDown() override {
    if (app) wait_until([&] { return status_text(*app).isEmpty(); });
  }
  QPlainTextEdit* phrase() { return find<QPlainTextEdit>(*app, "phrase"); }
  void generate() { find<QPushButton>(*app, "generate")->click(); }
  void passwords(const std::string& pw, const std::string& repeat) {
    find<QLineEdit>(*app, "password")->setText(QString::fromStdString(pw));
    find<QLineEdit>(*app, "repeat")->setText(QString::fromStdString(repeat));
  }
  void save() { find<QPushButton>(*app, "save")->click(); }
  // Answers the check with the words of the phrase in the box, the one at
  // `wrong` (an index into the positions) replaced by its neighbour.
  void answer_from_box(int wrong = -1) {
    // The box is read when the window asks, not when this is set, so a test may call it at any
    // time before save(). The lambda holds this, so it must not be called after the fixture is
    // gone.
    dialogs->words_for = [this, wrong](const std::vector<std::size_t>& positions) {
      const std::vector<std::string> w = words_of(phrase()->toPlainText().toStdString());
      std::vector<std::string> out;
      // Positions count from 1 and the vector from 0: position 5 is rightly answered with w[4] and
      // wrongly with w[5], the word after it. The remainder wraps the end round: in a phrase of 12
      // words, position 12 gives 12 % 12 = 0, the first word.
      for (std::size_t i = 0; i < positions.size(); ++i)
        out.push_back(static_cast<int>(i) == wrong ? w.at(positions[i] % w.size()) : w.at(positions[i] - 1));
      return std::optional(out);
    };
  }

  // Members are destroyed from the last to the first, so the window goes before the dialogs, the
  // services and the home it uses.
  TempHome home;
  FakeServices services;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
  std::unique_ptr<gui::App> app;
};

TEST_F(BackupCheckTest, AGeneratedPhraseIsSavedOnlyAfterThreeRightWords) {
  generate();
  const std::string generated = phrase()->toPlainText().toStdString();
  passwords(PASSWORD, PASSWORD);
  answer_from_box();
  save();
  ASSERT_EQ(dialogs->quizzed.size(), 1u);
  EXPECT_EQ(dialogs->quizzed[0].size(), 3u);
  ASSERT_NE(app->acc(), nullptr);
  // Decrypts what is on disk instead of asking the window, so it shows that the saved phrase is
  // the one generated and that this password opens it.
  EXPECT_EQ(wallet::decrypt_secret(wallet::load_wallet(), PASSWORD).at("m"), generated);
}

TEST_F(BackupCheckTest, AWrongOrCancelledCheckSavesNothingAndKeepsThePhrase) {
  generate();
  const QString generated = phrase()->toPlainText();
  passwords(PASSWORD, PASSWORD);
  // The first and the last of the three answers, so a check that looked at only one end would be
  // caught.
  for (int wrong : {0, 2}) {
    dialogs->shown.clear();
    answer_from_box(wrong);
    save();
    EXPECT_EQ(dialogs->shown.back(), (Shown{"error", "Error", QUIZ_WRONG})) << wrong;
    EXPECT_FALSE(fs::exists(wallet::WALLET_FILE()));
    EXPECT_EQ(app->acc(), nullptr);
    EXPECT_EQ(phrase()->toPlainText(), generated);
  }
  // Cancelled: no message at all, nothing saved, and the next try asks again.
  dialogs->shown.clear();
  // Without words_for the recorder answers the question as a cancel.
  dialogs->words_for = nullptr;
  save();
  EXPECT_EQ(kinds(*dialogs), std::vector<std::string>{"words"});
  EXPECT_FALSE(fs::exists(wallet::WALLET_FILE()));
  answer_from_box();
  save();
  EXPECT_NE(app->acc(), nullptr);
  // Two wrong tries, one cancelled and one right make four: each save asked anew.
  EXPECT_EQ(dialogs->quizzed.size(), 4u);
}

TEST_F(BackupCheckTest, SetupChecksComeBeforeTheWordsAreAsked) {
  generate();
  // Both fields agree, so it is the length alone, 5 characters where 8 are needed, that stops the
  // save.
  passwords("corta", "corta");
  answer_from_box();
  save();
  EXPECT_TRUE(dialogs->quizzed.empty());
  EXPECT_EQ(dialogs->shown.back(), (Shown{"error", "Error", "La contraseña debe tener 8+ caracteres y coincidir"}));
}

TEST_F(BackupCheckTest, RestoredOrEditedPhrasesAreNotChecked) {
  const struct {
    bool generate_first;
    std::string typed;
  } cases[] = {
      {false, ABANDON},  // typed or pasted by the user
      {true, ABANDON},   // generated, then replaced
  };
  for (const auto& c : cases) {
    // A home of its own for each case: the wallet saved by the case before would otherwise be
    // found, and the window would not start at setup.
    TempHome fresh;
    app = std::make_unique<gui::App>(services.endpoints(), dialogs);
    app->show();
    dialogs->quizzed.clear();
    if (c.generate_first) generate();
    phrase()->setPlainText(QString::fromStdString(c.typed));
    passwords(PASSWORD, PASSWORD);
    save();
    EXPECT_TRUE(dialogs->quizzed.empty());
    EXPECT_NE(app->acc(), nullptr);
    // Lets the refresh begun by the save end before the next window replaces this one.
    wait_until([&] { return status_text(*app).isEmpty(); });
  }
  // One word changed by hand in a generated phrase makes it the user's own.
  TempHome fresh;
  app = std::make_unique<gui::App>(services.endpoints(), dialogs);
  app->show();
  dialogs->quizzed.clear();
  generate();
  // The edit is one space after the last word. The words stay valid, so the save goes through, and
  // touching the text is enough for the check to be skipped.
  QTest::keyClick(phrase(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(phrase(), Qt::Key_Space);
  passwords(PASSWORD, PASSWORD);
  save();
  EXPECT_TRUE(dialogs->quizzed.empty());
  EXPECT_NE(app->acc(), nullptr);
}

// ---------------------------------------------------------------- the menu --

class MenuTest : public OpenWalletTest {
 protected:
  void SetUp() override {
    OpenWalletTest::SetUp();
    // The file holds the passphrase "pase ñ" while open_and_refresh() opens the window with an
    // empty one, so a test that is shown "pase ñ" knows it was read from the file.
    write_wallet(ABANDON, "pase ñ", PASSWORD);
    open_and_refresh();
    dialogs->shown.clear();
  }
  // Triggers the entry directly, without popping the menu up, so the whole action, dialogs
  // included, has run when this returns.
  void trigger(const char* action) {
    auto* button = find<QToolButton>(*app, "walletMenu");
    ASSERT_NE(button, nullptr);
    QAction* a = button->menu()->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }
  bool opens_with(const std::string& pw) {
    try {
      // A wrong password is told by ValueError. Any other exception passes through and fails the
      // test instead of counting as a wrong password.
      app->session().read_secret(pw);
      return true;
    } catch (const wallet::ValueError&) {
      return false;
    }
  }
};

TEST_F(MenuTest, TheButtonEndsTheTopBarWithItsEntries) {
  auto* button = find<QToolButton>(*app, "walletMenu");
  auto* lock = find<QPushButton>(*app, "lock");
  ASSERT_NE(button, nullptr);
  // Both places are mapped to the window, since a widget's own x counts from its parent and the
  // two could not be compared otherwise.
  EXPECT_GT(button->mapTo(app.get(), QPoint(0, 0)).x(), lock->mapTo(app.get(), QPoint(0, 0)).x());
  EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
  std::vector<std::string> texts;
  for (QAction* a : button->menu()->actions()) texts.push_back(a->text().toStdString());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Mostrar frase semilla", "Cambiar contraseña", "Exportar movimientos (CSV)",
                                      "Exportar etiquetas (BIP-329)", "Importar etiquetas (BIP-329)"}));
}

TEST_F(MenuTest, ShowPhraseAsksThePasswordAgainAndShowsNothingForAWrongOne) {
  // Two answers for three triggers: the first is refused, the second shows the phrase, and the
  // third finds the list used up, which the recorder treats as a cancel.
  dialogs->passwords = {"no es la contraseña", PASSWORD};
  trigger("showPhraseAction");
  EXPECT_EQ(kinds(*dialogs), (std::vector<std::string>{"password", "error"}));
  EXPECT_EQ(dialogs->shown.back(), (Shown{"error", "Error", "Contraseña incorrecta"}));
  EXPECT_TRUE(dialogs->phrases_shown.empty());

  trigger("showPhraseAction");
  ASSERT_EQ(dialogs->phrases_shown.size(), 1u);
  EXPECT_EQ(dialogs->phrases_shown[0], std::make_pair(ABANDON, std::string("pase ñ")));
  EXPECT_NE(app->acc(), nullptr);

  trigger("showPhraseAction");  // cancelled: nothing more
  EXPECT_EQ(dialogs->phrases_shown.size(), 1u);
  EXPECT_EQ(dialogs->shown.back().kind, "password");
}

TEST_F(MenuTest, AfterAPasswordChangeOnlyTheNewOneUnlocks) {
  const std::string fresh = "nueva contraseña Ω";
  // Each entry is the current password, the new one and its repeat: first a wrong current one,
  // then a repeat that differs, then a good change. The messages in the loop below follow this
  // order.
  dialogs->changes = {{"equivocada", fresh, fresh}, {PASSWORD, fresh, fresh + "x"}, {PASSWORD, fresh, fresh}};
  for (const char* message : {"Contraseña incorrecta", "La contraseña debe tener 8+ caracteres y coincidir"}) {
    trigger("changePasswordAction");
    EXPECT_EQ(dialogs->shown.back(), (Shown{"error", "Error", message}));
    EXPECT_TRUE(opens_with(PASSWORD));
  }
  trigger("changePasswordAction");
  EXPECT_EQ(dialogs->shown.back().title, "Contraseña cambiada");
  EXPECT_NE(app->acc(), nullptr);  // still open

  click("lock");
  // The old password must go first: its refusal leaves the unlock screen up for the second try,
  // while the new one opens the wallet and takes that screen away. The new one adds no dialog, so
  // the refusal is still the last shown.
  for (const std::string& pw : {PASSWORD, fresh}) {
    find<QLineEdit>(*app, "unlock_password")->setText(QString::fromStdString(pw));
    click("open");
  }
  EXPECT_EQ(dialogs->shown.back(), (Shown{"error", "Error", "Contraseña incorrecta"}));  // the old one
  EXPECT_NE(app->acc(), nullptr);                                                        // the new one
  ASSERT_TRUE(wait_idle());
}

TEST_F(MenuTest, AFailedSaveDuringTheChangeLeavesTheOldFileWhole) {
  const std::string before = read_text(wallet::WALLET_FILE());
  dialogs->changes = {{PASSWORD, "nueva contraseña", "nueva contraseña"}};
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
  // it lets the write fail with an error that the window can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Room for 16 bytes, far less than a wallet file, so a file can be created but not filled. Only
  // the soft limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  trigger("changePasswordAction");
  // The limit binds the whole process, so it is lifted before anything else is written, and before
  // the signal gets its old handler back.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(dialogs->shown.back().kind, "error");
  EXPECT_THAT(dialogs->shown.back().text, HasSubstr("sigue valiendo la anterior"));
  EXPECT_EQ(read_text(wallet::WALLET_FILE()), before);
  EXPECT_TRUE(opens_with(PASSWORD));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(wallet::DATA_DIR())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"wallet.json"});  // no temporary file either
}

TEST_F(MenuTest, ExportWritesTheListAsCsvOrSaysWhyNot) {
  const fs::path file = home.path() / "movimientos.csv";
  dialogs->save_paths = {file.string()};
  trigger("exportCsvAction");
  EXPECT_EQ(dialogs->shown.back().kind, "info");
  const std::string csv = read_text(file);
  EXPECT_EQ(csv, wallet::history_csv(app->st()->txs));
  // One line per row of the list, in its order, after the header.
  const auto shown_rows = rows(screen::tree(*app));
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  // Lines end in "\r\n" and getline removes only the "\n", so the "\r" is still there to compare.
  EXPECT_EQ(line, std::string(wallet::HISTORY_CSV_HEADER) + "\r");
  for (const auto& row : shown_rows) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_THAT(line, HasSubstr("," + row[1] + ","));
  }
  // The line end after the last row opens no further line, so a read that succeeds here would mean
  // a row the list does not show.
  EXPECT_FALSE(std::getline(lines, line));

  // A folder that does not exist: an error, and no file anywhere.
  dialogs->save_paths = {(home.path() / "no-existe" / "m.csv").string()};
  trigger("exportCsvAction");
  EXPECT_EQ(dialogs->shown.back().kind, "error");
  EXPECT_THAT(dialogs->shown.back().text, HasSubstr("No se pudo guardar el archivo."));
  EXPECT_FALSE(fs::exists(home.path() / "no-existe"));

  // Cancelled: nothing.
  const std::size_t n = dialogs->shown.size();
  // The one save path was used by the trigger before, so the chooser now comes back cancelled.
  trigger("exportCsvAction");
  EXPECT_EQ(dialogs->shown.size(), n + 1);  // only the chooser
}

// --------------------------------------------------------------- idle lock --

TEST_F(MenuTest, LeftAloneTheWalletLocksAndInputPutsItOff) {
  // Ten rounds of about 100 ms make a second or more, over twice this limit, so the wallet stays
  // open only if input restarts the count.
  app->set_idle_lock_after(std::chrono::milliseconds(400));
  // Input every 100 ms for well past the limit keeps it open.
  for (int i = 0; i < 10; ++i) {
    // The x moves through 2, 3 and 4, so the pointer is at a new spot in each round.
    QTest::mouseMove(find<QPushButton>(*app, "refresh"), QPoint(2 + i % 3, 2));
    QTest::keyClick(screen::addr(*app), Qt::Key_Right);
    QTest::qWait(100);
  }
  EXPECT_NE(app->acc(), nullptr);
  // No more input is sent from here, so the limit runs out while this waits.
  ASSERT_TRUE(wait_until([&] { return app->acc() == nullptr; }, 5000));
  // Exactly as "Bloquear": the secret is gone and the unlock screen shows.
  EXPECT_EQ(app->session().secret(), nullptr);
  EXPECT_NE(find<QLineEdit>(*app, "unlock_password"), nullptr);
  EXPECT_EQ(screen::bal(*app), nullptr);
}

// ------------------------------------------------------------ payment links --

TEST_F(OpenWalletTest, APaymentLinkFillsTheFormAndABadOneIsRefused) {
  open_and_refresh();
  auto* to = screen::to(*app);
  auto* amt = screen::amt(*app);
  // Typed, then Return.
  to->setFocus();
  // The scheme in capitals and the escaped label show that neither keeps the link from being read.
  QTest::keyClicks(to, QString::fromStdString("BITCOIN:" + OUTSIDE + "?amount=0.0015&label=Caf%C3%A9"));
  EXPECT_EQ(amt->text(), QString());  // nothing read while typing
  QTest::keyClick(to, Qt::Key_Return);
  EXPECT_EQ(to->text().toStdString(), OUTSIDE);
  // The amount is rewritten with eight decimals: 0.0015 becomes 0.00150000.
  EXPECT_EQ(amt->text(), QStringLiteral("0.00150000"));

  // Pasted: read at once; without an amount the amount stays.
  to->clear();
  // This link has no amount, so 0.00150000 from the link before must still be there after the
  // paste.
  QGuiApplication::clipboard()->setText(QString::fromStdString("bitcoin:" + OUTSIDE + "?message=hola"));
  QTest::keyClick(to, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(to->text().toStdString(), OUTSIDE);
  EXPECT_EQ(amt->text(), QStringLiteral("0.00150000"));
  EXPECT_TRUE(dialogs->shown.empty());

  // Refused with the parser's message, left as typed, said once.
  const std::string bad = "bitcoin:" + OUTSIDE + "?req-pago=1";
  std::string message;
  try {
    // The expected text is taken from the parser itself, so the test follows its wording; the
    // check that it is not empty proves the link was refused.
    wallet::parse_payment_link(bad);
  } catch (const wallet::ValueError& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  to->setText(QString::fromStdString(bad));
  QTest::keyClick(to, Qt::Key_Return);
  // The second Return comes on the same refused text and must add no second dialog.
  QTest::keyClick(to, Qt::Key_Return);
  EXPECT_EQ(dialogs->shown, (std::vector<Shown>{{"error", "Error", message}}));
  EXPECT_EQ(to->text().toStdString(), bad);
  // The clipboard is shared by all tests in the process, so the link is not left in it.
  QGuiApplication::clipboard()->clear();
}

}  // namespace
}  // namespace gui_test
