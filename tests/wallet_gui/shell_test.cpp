// The main window's frame: layout and texts, start-up routing, the background
// task runner, failures that escape a completion, Spanish toolkit words.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_services.h"
#include "gui_kit.h"
#include "temp_home.h"
#include "wallet_gui/application.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;

// Each test builds a real gui::App over a temporary home, fake services and a recorder that takes
// the place of dialogs, then reads the window by looking widgets up by object name. What the
// wallet file holds must be settled before the app is constructed, because construction is what
// picks the setup or the unlock screen. Background results come back through the event loop, so
// tests that need one have to run the loop before they look at it. The closing test stands outside
// the fixture and ends a child process of its own.
class ShellTest : public ::testing::Test {
 protected:
  std::unique_ptr<gui::App> make_app() { return std::make_unique<gui::App>(services.endpoints(), dialogs); }
  // The directory has to be made first, since an output stream does not create missing parents.
  // Opening truncates, so a loop can call this repeatedly, and the temporary stream closes at the
  // end of its statement, so the text is on disk before an app reads it.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(wallet::DATA_DIR());
    std::ofstream(wallet::WALLET_FILE(), std::ios::binary) << text;
  }
  // A screen is recognised by one widget that belongs to it. Tests often check both helpers, to
  // show that one screen is there and the other is not.
  bool on_setup(gui::App& app) { return find<QPushButton>(app, "generate") != nullptr; }
  bool on_unlock(gui::App& app) { return find<QLineEdit>(app, "unlock_password") != nullptr; }

  // Declared first, so it is constructed before the other members and destroyed after them.
  TempHome home;
  FakeServices services;
  std::shared_ptr<Recorder> dialogs = std::make_shared<Recorder>();
};

TEST_F(ShellTest, WindowFrameHasTitleSizeDisclaimerAndEmptyStatus) {
  auto app = make_app();
  EXPECT_EQ(app->windowTitle().toStdString(), "Torvale Wallet");
  EXPECT_EQ(app->size(), QSize(760, 600));
  auto* disclaimer = find<QLabel>(*app, "disclaimer");
  ASSERT_NE(disclaimer, nullptr);
  // The literal pins the wording itself; the later comparison with DISCLAIMER ties the label to
  // the constant. Either check alone would miss a change to the other side.
  EXPECT_EQ(disclaimer->text().toStdString(),
            "Wallet gratuita y NO custodiada. Tus claves se generan y guardan cifradas solo en este equipo.\n"
            "Tú eres el único responsable de tu frase semilla y de tus bitcoin. Torvale no tiene acceso a tus claves\n"
            "y no se hace responsable del uso de la wallet ni de pérdidas.");
  EXPECT_EQ(disclaimer->text().toStdString(), std::string(gui::App::DISCLAIMER));
  EXPECT_EQ(disclaimer->palette().color(QPalette::WindowText), QColor("#a15c00"));
  EXPECT_TRUE(disclaimer->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_EQ(app->acc(), nullptr);
  EXPECT_FALSE(app->st().has_value());
  EXPECT_EQ(app->recv(), 0u);
  EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShellTest, NoWalletFileShowsSetup) {
  auto app = make_app();
  EXPECT_TRUE(on_setup(*app));
  EXPECT_FALSE(on_unlock(*app));
  EXPECT_FALSE(std::filesystem::exists(wallet::DATA_DIR())) << "start-up must not create anything";
}

TEST_F(ShellTest, EmptyJsonValuesCountAsNoWallet) {
  // Each text parses without error, so routing depends on the value being empty and not on a parse
  // failure. 0 and 0.0 are separate cases because JSON libraries commonly hold integers and floats
  // as different types.
  for (const char* text : {"{}", "null", "[]", "false", "0", "0.0", "\"\""}) {
    SCOPED_TRACE(text);
    write_file(text);
    auto app = make_app();
    EXPECT_TRUE(on_setup(*app));
    EXPECT_TRUE(dialogs->shown.empty());
  }
}

TEST_F(ShellTest, NonEmptyValueShowsUnlock) {
  write_wallet(ABANDON, "", "contraseña");
  auto app = make_app();
  EXPECT_TRUE(on_unlock(*app));
  EXPECT_FALSE(on_setup(*app));
  EXPECT_TRUE(dialogs->shown.empty());

  // Any other non-empty value routes the same way; opening it is go's concern.
  for (const char* text : {"[1]", "true", "7", "\"x\"", "{\"a\": 1}"}) {
    SCOPED_TRACE(text);
    write_file(text);
    auto other = make_app();
    EXPECT_TRUE(on_unlock(*other));
  }
}

TEST_F(ShellTest, InvalidJsonFileReportsTheParserAndShowsUnlock) {
  write_file("{\"v\": 1, \"kdf\": ");
  std::string expected;
  try {
    // The expected text comes from the loader itself, so the test does not depend on the parser's
    // wording. If nothing were thrown, expected would stay empty and the assertion after the try
    // block would stop the test.
    wallet::load_wallet();
  } catch (const wallet::ValueError& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  auto app = make_app();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", expected}));
  EXPECT_TRUE(on_unlock(*app));
  EXPECT_FALSE(on_setup(*app));
}

TEST_F(ShellTest, UnreadableFileReportsTheReasonAndShowsUnlock) {
  // A directory where the file should be cannot be read, even by root.
  std::filesystem::create_directories(wallet::WALLET_FILE());
  auto app = make_app();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].kind, "error");
  EXPECT_EQ(dialogs->shown[0].title, "Error");
  // The wording of a read failure depends on the system, so the test asks just for some text.
  EXPECT_FALSE(dialogs->shown[0].text.empty());
  EXPECT_TRUE(on_unlock(*app));
}

TEST_F(ShellTest, BgRunsTheTaskAndThenDoneOnTheInterfaceThread) {
  auto app = make_app();
  const auto ui = std::this_thread::get_id();
  // Atomic because the worker writes it while the test thread owns it; got and done_on_ui are
  // written by done, on the interface thread, and need no such care.
  std::atomic<bool> on_other_thread{false};
  std::optional<int> got;
  bool done_on_ui = false;
  app->bg(
      [&] {
        on_other_thread = std::this_thread::get_id() != ui;
        return 42;
      },
      [&](int v) {
        got = v;
        done_on_ui = std::this_thread::get_id() == ui;
      });
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  EXPECT_FALSE(got.has_value()) << "done runs from the event loop, never inside bg";
  ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 42);
  EXPECT_TRUE(on_other_thread);
  EXPECT_TRUE(done_on_ui);
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShellTest, FailingTaskShowsOneErrorClearsStatusAndSkipsDone) {
  auto app = make_app();
  bool done_called = false;
  // The explicit return type is needed: a body that just throws would deduce void, and done takes
  // an int.
  app->bg([]() -> int { throw wallet::ValueError("Saldo insuficiente"); }, [&](int) { done_called = true; });
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");
  ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
  QTest::qWait(50);  // room for a second dialog, if one were wrongly posted
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0], (Shown{"error", "Error", "Saldo insuficiente"}));
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_FALSE(done_called);

  // Any failure type ends the same way, with its own text.
  app->bg([]() -> int { throw std::runtime_error("HTTP Error 500: Internal Server Error"); },
          [&](int) { done_called = true; });
  // The recorder keeps the first failure, so the second one brings the count to 2.
  ASSERT_TRUE(wait_until([&] { return dialogs->shown.size() == 2; }));
  EXPECT_EQ(dialogs->shown[1], (Shown{"error", "Error", "HTTP Error 500: Internal Server Error"}));
  EXPECT_FALSE(done_called);
}

TEST_F(ShellTest, OverlappingTasksEachCompleteAndTheFirstToFinishClearsStatus) {
  auto app = make_app();
  std::promise<void> release_slow;
  // A shared_future can be copied into the task, whereas a plain future would make the lambda
  // move-only.
  std::shared_future<void> slow_gate = release_slow.get_future().share();
  std::vector<std::string> completed;
  app->bg(
      [slow_gate] {
        slow_gate.wait();
        return std::string("lenta");
      },
      [&](std::string s) { completed.push_back(s); });
  // Needs a second task to run while the first is blocked. With a single worker it would queue
  // behind the slow one, and the wait for one completion would time out.
  app->bg([] { return std::string("rápida"); }, [&](std::string s) { completed.push_back(s); });
  EXPECT_EQ(status_text(*app).toStdString(), "Trabajando…");

  ASSERT_TRUE(wait_until([&] { return completed.size() == 1; }));
  EXPECT_EQ(completed[0], "rápida");
  EXPECT_EQ(status_text(*app), QString()) << "the first completion clears the line";

  release_slow.set_value();
  ASSERT_TRUE(wait_until([&] { return completed.size() == 2; }));
  EXPECT_EQ(completed[1], "lenta");
  EXPECT_EQ(status_text(*app), QString());
  EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShellTest, FailureEscapingDoneGoesToStderrAndTheWindowKeepsWorking) {
  auto app = make_app();
  bool before_failure = false;
  testing::internal::CaptureStderr();
  app->bg([] { return 1; },
          [&](int) {
            before_failure = true;
            throw std::out_of_range("falta el miembro \"normal\"");
          });
  // The flag is raised before the throw, so it proves that done started, not that the failure has
  // been written out yet.
  ASSERT_TRUE(wait_until([&] { return before_failure; }));
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("falta el miembro \"normal\""));
  EXPECT_TRUE(dialogs->shown.empty()) << "a failure in done is not a task failure";
  EXPECT_EQ(status_text(*app), QString());

  // The loop still runs tasks and the screen still answers.
  std::optional<int> next;
  app->bg([] { return 2; }, [&](int v) { next = v; });
  ASSERT_TRUE(wait_until([&] { return next.has_value(); }));
  // The click has to add the first dialog of this test, which shows that the button's handler
  // still runs.
  find<QPushButton>(*app, "generate")->click();
  EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(ShellTest, FailureThrownInAnEventHandlerIsCaughtByTheApplication) {
  // Whatever escapes a handler reaches the application's dispatch, which
  // writes it out and carries on.
  struct Throwing : QObject {
    // Overriding the virtual event function needs no signals or slots, so this local type can do
    // without Q_OBJECT.
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) throw std::runtime_error("fallo en un manejador");
      return QObject::event(e);
    }
  } throwing;
  testing::internal::CaptureStderr();
  QEvent ev(QEvent::User);
  // sendEvent delivers at once through the application's notify, so the exception is caught before
  // the call returns, and false means the event was not handled. It takes no ownership, which is
  // why the event can live on the stack.
  EXPECT_FALSE(QCoreApplication::sendEvent(&throwing, &ev));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fallo en un manejador"));
}

TEST_F(ShellTest, ResultArrivingAfterTheWindowIsGoneIsDropped) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Declared outside the block, so a wrongly delivered result would still write to a live variable
  // and be noticed.
  bool done_called = false;
  {
    auto app = make_app();
    // Both tasks are still blocked when the app is destroyed at the end of the block, one about to
    // return a value and one about to throw. A destructor that waited for its tasks would hang
    // there, since the gate opens afterwards.
    app->bg(
        [gate] {
          gate.wait();
          return 1;
        },
        [&](int) { done_called = true; });
    app->bg(
        [gate]() -> int {
          gate.wait();
          throw std::runtime_error("tarde");
        },
        [&](int) { done_called = true; });
  }
  release.set_value();
  // An absence cannot be waited for, so the loop runs for a fixed time in which a stray result
  // could arrive.
  QTest::qWait(200);
  EXPECT_FALSE(done_called);
  EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShellTest, MaskedEntriesShowStars) {
  auto app = make_app();
  for (const char* name : {"passphrase", "password", "repeat"}) {
    auto* e = find<QLineEdit>(*app, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    e->setText(QStringLiteral("ñ secreto"));
    // One star per character, not per byte: "ñ secreto" has 9 characters, though 10 bytes in
    // UTF-8. The star itself is checked because Qt styles may choose another mask character.
    EXPECT_EQ(e->displayText(), QStringLiteral("*********"));
  }
}

TEST_F(ShellTest, ToolkitWordsAreSpanish) {
  QMessageBox ok(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("x"), QMessageBox::Ok);
  // Button texts may carry an ampersand that marks the keyboard mnemonic, so it is removed before
  // comparing.
  EXPECT_EQ(ok.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')).toStdString(), "Aceptar");
  QMessageBox yes_no(QMessageBox::Question, QStringLiteral("Confirmar envío"), QStringLiteral("x"),
                     QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(yes_no.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')).toStdString(), "Sí");
  EXPECT_EQ(yes_no.button(QMessageBox::No)->text().remove(QLatin1Char('&')).toStdString(), "No");

  auto app = make_app();
  auto menu_texts = [](QMenu* menu) {
    std::vector<std::string> texts;
    // An action's text may hold a mnemonic mark and, after a tab, its shortcut:
    // "&Deshacer\tCtrl+Z" becomes "Deshacer". The caller owns the menu, hence the delete once the
    // texts are copied.
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        texts.push_back(a->text().remove(QLatin1Char('&')).split(QLatin1Char('\t'))[0].toStdString());
    delete menu;
    return texts;
  };
  // The menu has further entries, so a subset is enough. The single-line and multi-line editors
  // build their menus separately in Qt, so each needs its own check.
  EXPECT_THAT(menu_texts(find<QLineEdit>(*app, "passphrase")->createStandardContextMenu()),
              ::testing::IsSupersetOf({"Deshacer", "Pegar", "Seleccionar todo"}));
  EXPECT_THAT(menu_texts(find<QPlainTextEdit>(*app, "phrase")->createStandardContextMenu()),
              ::testing::IsSupersetOf({"Deshacer", "Pegar", "Seleccionar todo"}));
}

TEST(ClosingTest, ClosingTheWindowEndsTheProgramWhileATaskRuns) {
  // In a child process of its own: the program ends there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The zero timer fires once the loop is running, so the window closes from inside exec_and_exit.
  // The child must then leave with code 0 although its task cannot finish; waiting for the worker
  // would hang the test.
  EXPECT_EXIT(
      {
        TempHome home;
        gui::App app(wallet::Endpoints{}, std::make_shared<Recorder>());
        app.show();
        app.bg(
            []() -> int {
              for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            },
            [](int) {});
        QTimer::singleShot(0, &app, [&] { app.close(); });
        gui::exec_and_exit(*qApp);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace gui_test
