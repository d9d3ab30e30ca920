// The main window: the disclaimer, the body that holds one screen at a time
// (setup, unlock, the open wallet), the status line, opening and locking,
// the refresh, which outlives the screen that started it, and the idle
// lock. The window owns the Session, the background runner (task_runner.h)
// and the driver of the payment road (road_driver.h); each screen is a class
// of its own that builds, reads and owns its widgets and is handed a
// ScreenContext, never the window. Every member runs on the interface
// thread; background tasks see only what they were handed, never the App.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "wallet_core/session/session.h"
#include "wallet_gui/dialogs.h"
#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"

namespace gui {

class IdleLock;
class Screen;
class WalletScreen;

class App : public QMainWindow, public WindowActions {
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

  // --- The wallet and the window's shared pieces. ---
  wallet::Session& session() { return session_; }
  const wallet::Session& session() const { return session_; }
  // The open Account, or null while locked.
  const std::shared_ptr<const wallet::Account>& acc() const { return session_.account(); }
  // The wallet state of the last completed refresh, if any.
  const std::optional<wallet::WalletState>& st() const { return session_.state(); }
  // The receive index shown.
  std::uint32_t recv() const { return session_.receive_index(); }
  Dialogs& dialogs() const { return *dialogs_; }
  const std::shared_ptr<Dialogs>& dialogs_ptr() const { return dialogs_; }
  QFrame* body() const { return body_; }
  QLabel* status() const { return status_; }

  // The background runner (task_runner.h); bg is its bg.
  TaskRunner& tasks() { return *tasks_; }
  template <class Fn, class Done>
  void bg(Fn fn, Done done) {
    tasks_->bg(std::move(fn), std::move(done));
  }
  // The driver of the payment road, and what a screen is handed.
  RoadDriver& road() { return *road_; }
  const ScreenContext& context() const { return *context_; }

  // --- Screens: each a class of its own, built afresh whenever shown. ---

  // Takes the current screen out of the body: it is cut off at once (its
  // links gone, no late result applied to it, hidden) and destroyed once the
  // event loop runs again, as an action may be running inside it. The
  // disclaimer and the status line stay.
  void clear();
  void setup_view();   // SetupScreen
  void unlock_view();  // UnlockScreen
  void main_view();    // WalletScreen, for the open wallet
  // Makes i the receive index, shown on the wallet screen if that is shown.
  void show_recv(std::uint32_t i);

  // Opens the wallet of the secret, shows the wallet screen and starts a
  // refresh; a record of payments that could not be read is then told in a
  // warning. Whatever opening the Account throws passes to the caller with
  // nothing changed.
  void open(wallet::WalletSecret secret) override;
  // The same from a phrase m and passphrase p.
  void open(std::string_view m, std::string_view p);
  // "Bloquear": the session drops its secrets, the unlock screen shows.
  void lock() override;

  // Does nothing while locked; otherwise shows receive index 0 and runs the
  // session's refresh in the background. Its result is kept by the session
  // even if the wallet is locked meanwhile, and fills the wallet screen shown
  // when it arrives, if any; its failure is shown in an "Error" dialog.
  // One refresh runs at a time: asked for while one runs ("Actualizar"
  // pressed again), it joins that one; with after_now (something happened
  // that the running one may have started too early to see), one more runs
  // once that one ends.
  void refresh(bool after_now = false) override;

  // --- Up to date by itself: once a wallet has been opened (and also while
  // it is locked), a quiet refresh QUIET_REFRESH_EVERY after the last
  // refresh ended. None starts while another refresh runs: it joins that
  // one. It shows no "Trabajando…" and no dialog: a failure goes to the
  // status line, the next success clears it. It is no input, so it never
  // puts off the idle lock. It does not move the receive address back nor
  // touch the fee box's text or the rows selected. What any refresh brings
  // (a payment received, one of ours confirmed) goes to the desktop's
  // notifications. Tests shorten the period. ---
  static constexpr std::chrono::milliseconds QUIET_REFRESH_EVERY = std::chrono::seconds(60);
  void set_quiet_refresh_every(std::chrono::milliseconds every);
  // A quiet refresh now, unless a refresh is running or no wallet was opened.
  void quiet_refresh();
  // True while a refresh started here has not ended.
  bool refreshing() const { return refreshing_; }

  // --- A payment under way, from its coin check to its broadcast's end
  // (the road's ticket, road_driver.h): the send button stays grey
  // meanwhile, so that no second payment is planned from coins the first
  // may spend. ---
  bool paying() const { return road_->busy(); }
  // The commit of a signed payment or replacement when no other payment is
  // under way (RoadDriver::commit): "Enviada" with the id and a refresh
  // 3000 ms after, or the failure in an "Error" dialog. A payment from the
  // send form, once sent, empties its "Concepto": that label was this
  // payment's.
  void commit(const wallet::Payment& payment, bool from_send_form = false);

  // Without keyboard or mouse input to the window for this long, an open
  // wallet locks as "Bloquear" does. Tests shorten it.
  static constexpr std::chrono::milliseconds IDLE_LOCK_AFTER = std::chrono::minutes(10);
  void set_idle_lock_after(std::chrono::milliseconds after);

 signals:
  // A refresh's result was applied (quiet or not).
  void refreshed_applied();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void route_at_start();
  // clear(), then s in the body as the screen shown.
  void show_screen(Screen* s);
  void refreshed(const wallet::Snapshot& result, bool quiet);
  void refresh_ended();
  void show_quiet_fault(const std::string& failure);
  // What the window does once a payment went out.
  void sent(const wallet::Sent& sent, bool from_send_form);
  void idle_lock();

  wallet::Session session_;
  const std::shared_ptr<Dialogs> dialogs_;
  QFrame* body_ = nullptr;         // holds the current screen
  QLabel* status_ = nullptr;       // the status line
  QPointer<Screen> screen_;        // the screen shown
  QPointer<WalletScreen> wallet_;  // the same while it is the wallet screen
  TaskRunner* tasks_ = nullptr;   // a child of the window
  RoadDriver* road_ = nullptr;    // a child of the window
  std::unique_ptr<ScreenContext> context_;
  bool refreshing_ = false;    // a refresh runs, quiet or not
  bool refresh_again_ = false; // and another is due after it
  IdleLock* idle_ = nullptr;   // a child of the window
  QTimer* quiet_ = nullptr;    // the next quiet refresh, a child of the window
  QString quiet_fault_;  // the status line's text for the last failed quiet refresh
};

}  // namespace gui
