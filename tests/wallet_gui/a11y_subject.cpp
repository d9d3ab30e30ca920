// The window as a screen reader meets it, for a11y_walk.py: the real App
// with the program's own dialogs, on the reference wallet served by the fake
// services, taken through every screen and dialog one command at a time.
// Commands come one per line on standard input; each answers on standard
// output, one line, once the window or dialog is shown and holds the
// keyboard (active): "ready <title>". A dialog, once closed by the keys the
// walk sends, answers "closed". Anything unexpected: "fail <why>" and exit 1.
//   setup            the setup screen (no wallet file yet)
//   generate         "Generar nueva frase de 12 palabras" pressed: its advice
//   quiz             the backup check
//   unlock           a wallet saved, the window started again: unlock screen
//   wallet           the wallet opened and refreshed: "Recibir"
//   tab <n>          the wallet screen's tab n, the focus on its first field
//   menu             the wallet menu opened from the keyboard
//   <dialog>         error, question, password, change, phrase, label,
//                    number, save, open: that dialog as the wallet shows it
// $HOME must be a fresh folder. Interface thread only.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "gui_kit.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/dialogs.h"

namespace {

using gui_test::FakeServices;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
  say("fail " + why);
  std::fflush(stdout);
  std::_Exit(1);
}

// Checks cond every 20 ms on the event loop; then runs then, or fails after
// 20 s.
void when(std::function<bool()> cond, std::function<void()> then, const std::string& what, int left = 1000) {
  if (cond()) return then();
  if (left == 0) fail("waited too long for " + what);
  QTimer::singleShot(20, [cond = std::move(cond), then = std::move(then), what, left] {
    when(cond, then, what, left - 1);
  });
}

// Once w is shown, makes it the active window and says so.
void ready_when_active(QWidget* w) {
  when([w] { return w->isVisible(); },
       [w] {
         w->activateWindow();
         w->raise();
         when([w] { return w->isActiveWindow(); }, [w] { say("ready " + w->windowTitle().toStdString()); },
              "the window to take the keyboard");
       },
       "the window to show");
}

class Subject {
 public:
  Subject() { gui_test::serve_reference_wallet(services_); }

  void run(const std::string& line) {
    const std::string cmd = line.substr(0, line.find(' '));
    if (cmd == "setup") return new_window();
    if (cmd == "unlock") {
      gui_test::write_wallet(gui_test::ABANDON, "", "contraseña segura");
      return new_window();
    }
    if (cmd == "wallet") return open_wallet();
    if (cmd == "tab") return show_tab(std::stoi(line.substr(4)));
    if (cmd == "menu") return open_menu();
    if (cmd == "generate") return modal([this] { click("generate"); });
    if (cmd == "quiz") return modal([this] { (void)dialogs_->backup_words(app_.get(), {3, 7, 11}); });
    if (cmd == "error")
      return modal([this] {
        dialogs_->error(app_.get(), QStringLiteral("Error"), QStringLiteral("Dirección no válida: longitud incorrecta"));
      });
    if (cmd == "question")
      return modal([this] {
        (void)dialogs_->question(app_.get(), QStringLiteral("Confirmar envío"),
                                 QStringLiteral("Enviar 0.00010000 BTC a\n") + QString::fromStdString(gui_test::OUTSIDE) +
                                     QStringLiteral("\n\nLas transacciones de Bitcoin son IRREVERSIBLES. ¿Continuar?"));
      });
    if (cmd == "password")
      return modal([this] {
        (void)dialogs_->password(app_.get(), QStringLiteral("Mostrar frase semilla"),
                                 QStringLiteral("Escribe tu contraseña para ver la frase semilla:"));
      });
    if (cmd == "change") return modal([this] { (void)dialogs_->password_change(app_.get()); });
    if (cmd == "phrase")
      return modal([this] {
        const std::string m = gui_test::ABANDON;
        dialogs_->show_phrase(app_.get(), {wallet::SecureString(m.data(), m.size()), wallet::SecureString()});
      });
    if (cmd == "label")
      return modal([this] { (void)gui::ask_label(*dialogs_, app_.get(), QStringLiteral("Etiqueta de la moneda"), ""); });
    if (cmd == "number")
      return modal([this] {
        (void)dialogs_->number(app_.get(), QStringLiteral("Acelerar pago"),
                               QStringLiteral("Ahora paga 1.00 sat/vB. Nueva comisión (sat/vB):"), 12, 1, 2000, 1);
      });
    if (cmd == "save")
      return modal([this] {
        (void)dialogs_->save_file(app_.get(), QStringLiteral("Exportar movimientos (CSV)"),
                                  QStringLiteral("movimientos.csv"));
      });
    if (cmd == "open")
      return modal([this] { (void)dialogs_->open_file(app_.get(), QStringLiteral("Importar etiquetas (BIP-329)")); });
    fail("unknown command " + line);
  }

 private:
  void new_window() {
    app_ = std::make_unique<gui::App>(services_.endpoints(), dialogs_);
    app_->show();
    ready_when_active(app_.get());
  }

  void open_wallet() {
    app_->open(gui_test::ABANDON, "");
    when([this] { return app_->st().has_value() && !app_->refreshing(); }, [this] { ready_when_active(app_.get()); },
         "the first refresh");
  }

  void show_tab(int n) {
    auto* tabs = app_->findChild<QTabWidget*>(QStringLiteral("tabs"));
    if (!tabs || n < 0 || n >= tabs->count()) fail("no tab " + std::to_string(n));
    tabs->setCurrentIndex(n);
    // A list opens on its first row, as the keyboard's first arrow would.
    for (QTreeWidget* list : tabs->widget(n)->findChildren<QTreeWidget*>())
      if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    QWidget* page = tabs->widget(n);
    for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain())
      if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && page->isAncestorOf(w)) {
        w->setFocus(Qt::TabFocusReason);
        break;
      }
    ready_when_active(app_.get());
  }

  void open_menu() {
    auto* button = app_->findChild<QToolButton*>(QStringLiteral("walletMenu"));
    if (!button) fail("no menu");
    button->setFocus(Qt::TabFocusReason);
    QTimer::singleShot(0, button, [button] { button->showMenu(); });
    when([] { return QApplication::activePopupWidget() != nullptr; },
         [] { ready_when_active(QApplication::activePopupWidget()); }, "the menu");
    // Closed by Esc: the window is the active one again.
    when_closed([] { return QApplication::activePopupWidget() == nullptr; });
  }

  // Runs show (which shows a modal dialog and returns once it is closed)
  // from the event loop; says "ready" once the dialog holds the keyboard and
  // "closed" once show has returned.
  void modal(std::function<void()> show) {
    QWidget* before = QApplication::activeModalWidget();
    when([before] { return QApplication::activeModalWidget() && QApplication::activeModalWidget() != before; },
         [] { ready_when_active(QApplication::activeModalWidget()); }, "the dialog");
    QTimer::singleShot(0, [show = std::move(show)] {
      gui::guarded(show);
      say("closed");
    });
  }

  void when_closed(std::function<bool()> closed) {
    // Only once ready has been said: until then the menu is not open.
    when([] { return QApplication::activePopupWidget() != nullptr; },
         [closed = std::move(closed)] { when(closed, [] { say("closed"); }, "the menu to close"); }, "the menu");
  }

  void click(const char* name) {
    auto* b = app_->findChild<QPushButton*>(QString::fromLatin1(name));
    if (!b) fail(std::string("no button ") + name);
    b->click();
  }

  FakeServices services_;
  std::shared_ptr<gui::Dialogs> dialogs_ = gui::message_boxes();
  std::unique_ptr<gui::App> app_;
};

}  // namespace

int main(int argc, char** argv) {
  gui::Application application(argc, argv);
  Subject subject;
  // Lines from the walk, each run from the event loop on its own, so that a
  // dialog it shows runs its loop outside the reading of standard input.
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      QTimer::singleShot(0, [&subject, line] { subject.run(line); });
    }
  });
  say("started");
  gui::exec_and_exit(application);
}
