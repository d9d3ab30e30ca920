// The main window: the disclaimer, the body in which each screen is built and
// the status line; start-up routing, the background task runner `bg` and
// `open`. Every member runs on the interface thread and every field belongs to
// it; background tasks see only what they were handed, never the App.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTreeWidget>

#include "wallet_core/wallet.h"
#include "wallet_gui/dialogs.h"

namespace gui {

class App : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr char DISCLAIMER[] =
      "Wallet gratuita y NO custodiada. Tus claves se generan y guardan cifradas solo en este "
      "equipo.\n"
      "Tú eres el único responsable de tu frase semilla y de tus bitcoin. Torvale no tiene "
      "acceso a tus claves\n"
      "y no se hace responsable del uso de la wallet ni de pérdidas.";

  // Builds the window (title, size, disclaimer, body, status line) and shows
  // the unlock screen when the wallet file holds a non-empty value, the setup
  // screen when there is none. A file that cannot be read or parsed is
  // reported in an "Error" dialog and leads to the unlock screen, so that
  // setup can never overwrite it. ep: where the services are (the program
  // uses the defaults); dialogs: null for the standard message boxes.
  explicit App(wallet::Endpoints ep = {}, std::shared_ptr<Dialogs> dialogs = nullptr);
  ~App() override;

  // --- Fields. ---
  std::shared_ptr<const wallet::Account> acc;  // null while locked
  std::optional<wallet::WalletState> st;       // last completed refresh
  std::uint32_t recv = 0;                      // receive index shown
  QFrame* body = nullptr;                      // holds the current screen
  QLabel* status = nullptr;                    // the status line

  // Wallet-screen widgets; null whenever that screen is not the one shown.
  QPointer<QLabel> bal;
  QPointer<QLabel> qr;
  QPointer<QLineEdit> addr;
  QPointer<QLineEdit> to;
  QPointer<QLineEdit> amt;
  QPointer<QCheckBox> all;
  QPointer<QComboBox> fee;
  QPointer<QTreeWidget> tree;
  QImage qr_img;  // the QR image shown in `qr`

  const wallet::Endpoints ep;
  const std::shared_ptr<Dialogs> dialogs;

  // --- Shell (app.cpp). ---

  // Takes the current screen out of the body; its widgets are destroyed once
  // the event loop runs again (an action may be running inside one of them).
  // The disclaimer and the status line stay.
  void clear();

  // Runs fn() on a new detached thread, then done(result) on this thread.
  // Sets the status line to "Trabajando…" and returns at once. The step that
  // comes back clears the status line; on a failure of fn it shows one
  // "Error" dialog with the failure's text instead of calling done. A failure
  // thrown by done goes to standard error. Nothing runs on this thread if the
  // App has been destroyed meanwhile. fn must not touch widgets.
  template <class Fn, class Done>
  void bg(Fn fn, Done done);

  // Opens the account of phrase m and passphrase p on the main network,
  // shows the wallet screen and starts a refresh. Whatever the Account throws
  // passes to the caller with nothing changed.
  void open(const std::string& m, const std::string& p);

  // --- Setup and unlock screens (setup_unlock.cpp). ---
  void setup_view();
  void unlock_view();
  void gen();   // "Generar nueva frase de 12 palabras"
  void save();  // "Guardar wallet"
  void go();    // "Abrir", or Return in the password entry

  // --- Wallet screen (wallet_screen.cpp). ---
  void main_view();
  void show_recv(std::uint32_t i);
  // Does nothing while locked; otherwise shows index 0 and runs sync + fees
  // in the background, with `done` as completion.
  void refresh();
  // Applies a refresh result; see wallet_screen.cpp for the order of steps.
  void done(std::pair<wallet::WalletState, wallet::Json> result);
  void lock();         // "Bloquear"
  void copy();         // "Copiar"
  void new_address();  // "Nueva dirección"
  void open_tx();      // double-click in the history

  // --- Send flow (send_flow.cpp). ---
  void send();  // "Revisar, firmar y enviar"

 private:
  // A fresh, empty widget in the body for the next screen.
  QWidget* new_page();
  void route_at_start();
  void run_bg(std::function<std::function<void()>()> task);

  QPointer<QWidget> page_;
};

template <class Fn, class Done>
void App::bg(Fn fn, Done done) {
  using R = std::decay_t<std::invoke_result_t<Fn&>>;
  run_bg([fn = std::move(fn), done = std::move(done)]() mutable -> std::function<void()> {
    auto result = std::make_shared<R>(fn());
    return [done, result]() mutable { done(std::move(*result)); };
  });
}

}  // namespace gui
