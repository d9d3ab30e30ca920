// The main window: the disclaimer, the body in which each screen is built and
// the status line; start-up routing, the background task runner `bg` and
// `open`. The wallet itself is the Session the window holds; the screens only
// build widgets, read them and call it. Every member runs on the interface
// thread; background tasks see only what they were handed, never the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include "wallet_core/session.h"
#include "wallet_gui/dialogs.h"

class QToolButton;

namespace gui {

class IdleLock;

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
  // The same over any services, for a window on services in the same process.
  App(std::shared_ptr<const wallet::Services> services, std::shared_ptr<Dialogs> dialogs);
  ~App() override;

  // --- The wallet and the window's fields, read-only. ---
  wallet::Session& session() { return session_; }
  const wallet::Session& session() const { return session_; }
  // The open Account, or null while locked.
  const std::shared_ptr<const wallet::Account>& acc() const { return session_.account(); }
  // The wallet state of the last completed refresh, if any.
  const std::optional<wallet::WalletState>& st() const { return session_.state(); }
  // The receive index shown.
  std::uint32_t recv() const { return session_.receive_index(); }
  QFrame* body() const { return body_; }
  QLabel* status() const { return status_; }

  // --- Shell (app.cpp). ---

  // Takes the current screen out of the body; its widgets are destroyed once
  // the event loop runs again (an action may be running inside one of them);
  // its connections into the window are cut at once. The disclaimer and the
  // status line stay.
  void clear();

  // Runs fn() on a new detached thread, then done(result) on this thread.
  // Sets the status line to "Trabajando…" and returns at once. The step that
  // comes back clears the status line; on a failure of fn it shows one
  // "Error" dialog with the failure's text instead of calling done. A failure
  // thrown by done goes to standard error. Nothing runs on this thread if the
  // App has been destroyed meanwhile. fn must not touch widgets or the App.
  template <class Fn, class Done>
  void bg(Fn fn, Done done);

  // Opens the wallet of the secret, shows the wallet screen and starts a
  // refresh; a record of payments that could not be read is then told in a
  // warning. Whatever opening the Account throws passes to the caller with
  // nothing changed.
  void open(wallet::WalletSecret secret);
  // The same from a phrase m and passphrase p.
  void open(std::string_view m, std::string_view p);

  // --- Setup and unlock screens (setup_unlock.cpp). ---
  void setup_view();
  void unlock_view();
  void gen();   // "Generar nueva frase de 12 palabras"
  void save();  // "Guardar wallet"
  void go();    // "Abrir", or Return in the password entry

  // --- Wallet screen (wallet_screen.cpp). ---
  void main_view();
  void show_recv(std::uint32_t i);
  // Does nothing while locked; otherwise shows index 0 and runs the
  // session's refresh in the background, with `done` as completion.
  void refresh();
  // Applies a refresh result; see wallet_screen.cpp for the order of steps.
  void done(const wallet::Snapshot& result);
  void lock();         // "Bloquear"
  void copy();         // "Copiar"
  void new_address();  // "Nueva dirección"
  void open_tx();      // double-click in the history

  // --- Labels and coins (labels_flow.cpp, coins_tab.cpp). ---
  // "Etiquetar…" under the history: the one selected row's label.
  void label_tx();
  // "Etiquetar…" under the receive address: the label of the address shown.
  void label_address();
  // "Etiquetar…" under the coins: the one selected coin's label.
  void label_coin();
  // "Congelar" / "Descongelar": every selected coin.
  void freeze_coins(bool frozen);
  void export_labels();  // "Exportar etiquetas (BIP-329)"
  void import_labels();  // "Importar etiquetas (BIP-329)"

  // --- Send flow (send_flow.cpp). ---
  void send();  // "Revisar, firmar y enviar"
  // Signs a payment whose coins passed their check, asks for confirmation
  // and broadcasts it.
  void confirm_and_send(const wallet::CheckedPlan& checked);

  // --- Keeping the phrase safe (backup_check.cpp, wallet_menu.cpp). ---

  // Asks for three words of the phrase m just generated, by position; true
  // when all match. A wrong word shows a short error; nothing is saved.
  bool backup_checked(std::string_view m);
  void show_phrase();      // "Mostrar frase semilla": the password again first
  void change_password();  // "Cambiar contraseña"
  void export_csv();       // "Exportar movimientos (CSV)"

  // Without keyboard or mouse input to the window for this long, an open
  // wallet locks as "Bloquear" does. Tests shorten it.
  static constexpr std::chrono::milliseconds IDLE_LOCK_AFTER = std::chrono::minutes(10);
  void set_idle_lock_after(std::chrono::milliseconds after);

  // --- Replacing a stuck payment (fee_bump_flow.cpp). ---
  // "Acelerar pago" and "Cancelar pago": for the one selected history row
  // when the session may replace it; otherwise nothing.
  void bump(wallet::BumpKind kind);

 private:
  // A fresh, empty widget in the body for the next screen.
  QWidget* new_page();
  void route_at_start();
  void run_bg(std::function<std::function<void()>()> task);
  QWidget* receive_tab(QPushButton*& copy, QPushButton*& next);
  QWidget* send_tab(QPushButton*& send);
  QWidget* history_tab();
  QWidget* coins_tab();
  QWidget* coin_buttons(QWidget* parent);
  // Each fills its part of the wallet screen from the session; nothing when
  // that screen is not shown.
  void show_balance();
  // keep_selection: the one row selected stays selected (a refresh, which
  // may bring other rows, drops it).
  void fill_history(bool keep_selection = false);
  void fill_coins();
  void show_chosen();
  void show_recv_label();
  // All of the above, after labels, frozen coins or coins changed.
  void show_labels_and_coins();
  void update_coin_buttons();
  // The wallet::Outpoint of each selected coin row.
  std::vector<wallet::Outpoint> selected_coins() const;
  // Asks for a label, starting at current; nothing when cancelled.
  std::optional<std::string> ask_label(const QString& title, const std::string& current);
  QToolButton* wallet_menu(QWidget* parent);
  void idle_lock();
  // Marks a payment under way (check to broadcast) and greys the send
  // button meanwhile.
  void set_paying(bool on);
  // The one commit of a signed payment or replacement: broadcast in the
  // background, then the session's sent(); "Enviada" with the id and a
  // refresh 3000 ms after, or the failure in an "Error" dialog. Ends the
  // payment under way on every path. A payment from the send form, once
  // sent, empties its "Concepto": that label was this payment's.
  void commit(const wallet::Payment& payment, bool from_send_form = false);
  QWidget* bump_row(QWidget* parent);
  void update_bump_buttons();
  std::optional<wallet::Txid> selected_replaceable() const;
  void replace(const wallet::StuckPayment& s, wallet::BumpKind kind);
  void confirm_replacement(const wallet::CheckedReplacement& checked);

  wallet::Session session_;
  const std::shared_ptr<Dialogs> dialogs_;
  QFrame* body_ = nullptr;    // holds the current screen
  QLabel* status_ = nullptr;  // the status line
  QPointer<QWidget> page_;

  // Wallet-screen widgets; null whenever that screen is not the one shown.
  QPointer<QLabel> bal;
  QPointer<QLabel> qr;
  QPointer<QLineEdit> addr;
  QPointer<QLineEdit> to;
  QPointer<QLineEdit> amt;
  QPointer<QCheckBox> all;
  QPointer<QComboBox> fee;
  QPointer<QTreeWidget> tree;
  QPointer<QLineEdit> concept_entry;  // "Concepto (opcional)" in the send form
  QPointer<QLabel> chosen_line;       // "Pagando con N monedas elegidas"
  QPointer<QLabel> recv_label;        // the label of the address shown
  QPointer<QTreeWidget> coins_tree;   // the "Monedas" list
  QPointer<QLabel> tracking_note;     // the line that explains possible tracking deposits
  QPointer<QPushButton> label_tx_button;
  QPointer<QPushButton> freeze_button;
  QPointer<QPushButton> unfreeze_button;
  QPointer<QPushButton> label_coin_button;
  QPointer<QPushButton> send_btn;
  bool paying_ = false;  // a payment between its coin check and its broadcast's end
  QPointer<QPushButton> speed_up_button;
  QPointer<QPushButton> cancel_payment_button;
  QImage qr_img;              // the QR image shown in `qr`
  IdleLock* idle_ = nullptr;  // a child of the window
  // Context of the connections from the current screen's widgets into the
  // window: replaced by clear() and dropped first by the destructor, so that
  // no such slot runs for a screen taken away or a window half destroyed.
  std::unique_ptr<QObject> screen_links_;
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
