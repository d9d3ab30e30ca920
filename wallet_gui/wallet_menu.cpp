/*
 * Builds a tool button whose popup holds the wallet's seldom used actions, and runs the dialogs
 * behind them. Each action does nothing unless the session is open, then asks for a file or a
 * password, and ends silently if that dialog is cancelled. The work itself is done by the session
 * or the CSV writer; what they throw is shown through the context's fail(), and success ends in a
 * dialog. A label import also calls labelled_, so that the screen can show the new labels.
 */
#include "wallet_gui/wallet_menu.h"

#include <exception>
#include <filesystem>
#include <vector>

#include <QFile>
#include <QMenu>

#include "wallet_core/book/history_csv.h"
#include "wallet_core/errors.h"
#include "wallet_gui/road_driver.h"
#include "wallet_gui/screen_context.h"
#include "wallet_gui/task_runner.h"
#include "wallet_gui/application.h"
#include "wallet_gui/format.h"
#include "wallet_gui/widgets.h"

namespace gui {

WalletMenu::WalletMenu(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent)
    : QToolButton(parent), ctx_(ctx), labelled_(std::move(labelled)) {
  QToolButton* button = this;
  button->setObjectName(QStringLiteral("walletMenu"));
  // A narrow button, so the top bar still fits the window's width with the
  // longest balance text.
  button->setText(QStringLiteral("☰"));
  button->setToolTip(QStringLiteral("Menú"));
  // The button's text is a bare symbol, so a screen reader is given a word for it and a list of
  // what the menu holds.
  button->setAccessibleName(QStringLiteral("Menú"));
  button->setAccessibleDescription(
      QStringLiteral("Mostrar frase semilla, cambiar contraseña, exportar movimientos, exportar o importar "
                     "etiquetas"));
  // A click opens the menu at once; the button has no action of its own.
  button->setPopupMode(QToolButton::InstantPopup);
  // Removes the arrow Qt draws on a button with a menu, which would take up width.
  button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("walletMenuItems"));
  // One row for each entry: visible text, object name and the method to run. The text has accents
  // and is read as UTF-8 below; the names are plain ASCII. A new entry needs only a row here and
  // its method.
  const struct {
    const char* text;
    const char* name;
    void (WalletMenu::*action)();
  } entries[] = {
      {"Mostrar frase semilla", "showPhraseAction", &WalletMenu::show_phrase},
      {"Cambiar contraseña", "changePasswordAction", &WalletMenu::change_password},
      {"Exportar movimientos (CSV)", "exportCsvAction", &WalletMenu::export_history_csv},
      {"Exportar etiquetas (BIP-329)", "exportLabelsAction", &WalletMenu::export_labels},
      {"Importar etiquetas (BIP-329)", "importLabelsAction", &WalletMenu::import_labels},
  };
  for (const auto& e : entries) {
    QAction* a = menu->addAction(QString::fromUtf8(e.text));
    a->setObjectName(QString::fromLatin1(e.name));
    // The method pointer is copied into the lambda because entries ends with the constructor,
    // while the connection lives on. guarded() stands between the action and Qt's event loop,
    // which exceptions must not cross.
    QObject::connect(a, &QAction::triggered, links, [this, f = e.action] { guarded([&] { (this->*f)(); }); });
  }
  button->setMenu(menu);
  // Space opens it as a click does, and so does Enter.
  on_return(button, links, [button] { button->showMenu(); });
}

void WalletMenu::export_history_csv() {
  const wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;
  const std::optional<QString> path =
      ctx_.dialogs().save_file(ctx_.window(), QStringLiteral("Exportar movimientos (CSV)"), QStringLiteral("movimientos.csv"));
  if (!path) return;
  // The rows of the list: the history of the last completed refresh.
  static const std::vector<wallet::HistoryEntry> none;
  // Without a completed refresh there is no state to read; the empty list stands in, and the
  // closing dialog then counts 0.
  const std::vector<wallet::HistoryEntry>& txs = session.state() ? session.state()->txs : none;
  try {
    wallet::export_history_csv(std::filesystem::path(QFile::encodeName(*path).toStdString()), txs);
  } catch (const std::exception& e) {
    ctx_.fail(std::string("No se pudo guardar el archivo.\n") + e.what());
    return;
  }
  // The count is filled in before the path: each arg() replaces the lowest marker left, so with 3
  // entries %1 becomes 3 and %2 the path. Were the path put in first, a "%2" in a folder's name
  // would be taken for the next marker.
  ctx_.dialogs().info(ctx_.window(), QStringLiteral("Exportado"),
                      QStringLiteral("%1 movimientos guardados en\n%2").arg(txs.size()).arg(*path));
}

void WalletMenu::export_labels() {
  const wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;
  const std::optional<QString> path = ctx_.dialogs().save_file(ctx_.window(), QStringLiteral("Exportar etiquetas (BIP-329)"),
                                                               QStringLiteral("etiquetas.jsonl"));
  if (!path) return;
  // Set by the export and used after the try, in the dialog that tells how many lines were
  // written.
  std::size_t lines = 0;
  try {
    lines = session.export_labels(std::filesystem::path(QFile::encodeName(*path).toStdString()));
  } catch (const std::exception& e) {
    ctx_.fail(std::string("No se pudo guardar el archivo.\n") + e.what());
    return;
  }
  // The file is not sealed: what the labels say about the user's payments
  // lies open in it.
  ctx_.dialogs().info(ctx_.window(), QStringLiteral("Exportado"),
                      QStringLiteral("%1 líneas guardadas en\n%2\n\nEl archivo no va cifrado: guárdalo en un lugar "
                                     "seguro y bórralo cuando ya no lo necesites.")
                          .arg(lines)
                          .arg(*path));
}

// Works in two steps: the file is first turned into a plan, and the plan is applied only once the
// user has had the chance to refuse. Only thawing asks: a plan with 5 freezes and 0 thaws goes
// straight on, one with a single thaw waits for a yes.
void WalletMenu::import_labels() {
  wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;
  const std::optional<QString> path = ctx_.dialogs().open_file(ctx_.window(), QStringLiteral("Importar etiquetas (BIP-329)"));
  if (!path) return;
  // Optional because it is filled inside the try; both handlers return, so past them it holds a
  // value. A ValueError is shown in its own words, while other failures get a line saying that the
  // file could not be read.
  std::optional<wallet::LabelImportPlan> plan;
  try {
    plan = session.plan_label_import(std::filesystem::path(QFile::encodeName(*path).toStdString()));
  } catch (const wallet::ValueError& e) {
    ctx_.fail(e.what());
    return;
  } catch (const std::exception& e) {
    ctx_.fail(std::string("No se pudo leer el archivo.\n") + e.what());
    return;
  }
  // A thawed coin may be spent by the next payment: the user agrees first.
  if (plan->thaws() > 0 &&
      !ctx_.dialogs().question(ctx_.window(), QStringLiteral("Importar etiquetas (BIP-329)"),
                               QString::fromStdString(labels_thaw_question(plan->freezes(), plan->thaws()))))
    return;
  try {
    session.import_labels(*plan);
  } catch (const wallet::ValueError& e) {
    ctx_.fail(e.what());
    return;
  }
  // Called before the dialog, so the screen behind it already shows the imported labels.
  labelled_();
  ctx_.dialogs().info(
      ctx_.window(), QStringLiteral("Importado"),
      QString::fromStdString(labels_import_text(plan->found(), plan->freezes(), plan->thaws())));
}

void WalletMenu::show_phrase() {
  const wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;
  // Asked again although the wallet is open: whoever finds the window
  // unlocked must not walk away with the phrase.
  std::optional<wallet::SecureString> pw =
      ctx_.dialogs().password(ctx_.window(), QStringLiteral("Mostrar frase semilla"),
                              QStringLiteral("Escribe tu contraseña para ver la frase semilla:"));
  if (!pw) return;
  wallet::WalletSecret secret;
  try {
    // The typed password is checked by reading the secret anew with it: a wrong one throws, and
    // there is no phrase to show.
    secret = session.read_secret(*pw);
  } catch (const wallet::ValueError& e) {
    ctx_.fail(e.what());
    return;
  }
  ctx_.dialogs().show_phrase(ctx_.window(), secret);
}  // secret and pw wipe themselves here

void WalletMenu::change_password() {
  const wallet::Session& session = ctx_.session();
  if (!session.is_open()) return;
  std::optional<PasswordChange> c = ctx_.dialogs().password_change(ctx_.window());
  if (!c) return;
  try {
    // The three fields go to the session as typed. Nothing is compared here: a refusal, such as
    // for a wrong current password, comes back as a ValueError, and other exceptions are told
    // apart below as a failure to save.
    session.change_password(c->current, c->fresh, c->repeat);
  } catch (const wallet::ValueError& e) {
    ctx_.fail(e.what());
    return;
  } catch (const std::exception& e) {
    // The user must know the old password still holds.
    ctx_.fail(std::string("No se pudo guardar la wallet con la nueva contraseña; sigue valiendo la anterior.\n") +
              e.what());
    return;
  }
  ctx_.dialogs().info(ctx_.window(), QStringLiteral("Contraseña cambiada"),
                      QStringLiteral("Desde ahora la wallet se abre con la nueva contraseña."));
}

}  // namespace gui
