// The wallet screen's menu button, at the right end of the top bar, the
// export of the history as a CSV file, and labels to and from a BIP-329 file.
#include <exception>
#include <filesystem>
#include <vector>

#include <QFile>
#include <QMenu>
#include <QToolButton>

#include "wallet_core/history_csv.h"
#include "wallet_gui/app.h"
#include "wallet_gui/application.h"
#include "wallet_gui/format.h"

namespace gui {

QToolButton* App::wallet_menu(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("walletMenu"));
  // A narrow button, so the top bar still fits the window's width with the
  // longest balance text.
  button->setText(QStringLiteral("☰"));
  button->setToolTip(QStringLiteral("Menú"));
  button->setAccessibleName(QStringLiteral("Menú"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("walletMenuItems"));
  const struct {
    const char* text;
    const char* name;
    void (App::*action)();
  } entries[] = {
      {"Mostrar frase semilla", "showPhraseAction", &App::show_phrase},
      {"Cambiar contraseña", "changePasswordAction", &App::change_password},
      {"Exportar movimientos (CSV)", "exportCsvAction", &App::export_csv},
      {"Exportar etiquetas (BIP-329)", "exportLabelsAction", &App::export_labels},
      {"Importar etiquetas (BIP-329)", "importLabelsAction", &App::import_labels},
  };
  for (const auto& e : entries) {
    QAction* a = menu->addAction(QString::fromUtf8(e.text));
    a->setObjectName(QString::fromLatin1(e.name));
    QObject::connect(a, &QAction::triggered, screen_links_.get(),
                     [this, f = e.action] { guarded([&] { (this->*f)(); }); });
  }
  button->setMenu(menu);
  return button;
}

void App::export_csv() {
  if (!session_.is_open()) return;
  const std::optional<QString> path =
      dialogs_->save_file(this, QStringLiteral("Exportar movimientos (CSV)"), QStringLiteral("movimientos.csv"));
  if (!path) return;
  // The rows of the list: the history of the last completed refresh.
  static const std::vector<wallet::HistoryEntry> none;
  const std::vector<wallet::HistoryEntry>& txs = st() ? st()->txs : none;
  try {
    wallet::export_history_csv(std::filesystem::path(QFile::encodeName(*path).toStdString()), txs);
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"),
                    QStringLiteral("No se pudo guardar el archivo.\n") + QString::fromUtf8(e.what()));
    return;
  }
  dialogs_->info(this, QStringLiteral("Exportado"),
                 QStringLiteral("%1 movimientos guardados en\n%2").arg(txs.size()).arg(*path));
}

void App::export_labels() {
  if (!session_.is_open()) return;
  const std::optional<QString> path =
      dialogs_->save_file(this, QStringLiteral("Exportar etiquetas (BIP-329)"), QStringLiteral("etiquetas.jsonl"));
  if (!path) return;
  std::size_t lines = 0;
  try {
    lines = session_.export_labels(std::filesystem::path(QFile::encodeName(*path).toStdString()));
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"),
                    QStringLiteral("No se pudo guardar el archivo.\n") + QString::fromUtf8(e.what()));
    return;
  }
  // The file is not sealed: what the labels say about the user's payments
  // lies open in it.
  dialogs_->info(this, QStringLiteral("Exportado"),
                 QStringLiteral("%1 líneas guardadas en\n%2\n\nEl archivo no va cifrado: guárdalo en un lugar "
                                "seguro y bórralo cuando ya no lo necesites.")
                     .arg(lines)
                     .arg(*path));
}

void App::import_labels() {
  if (!session_.is_open()) return;
  const std::optional<QString> path = dialogs_->open_file(this, QStringLiteral("Importar etiquetas (BIP-329)"));
  if (!path) return;
  wallet::LabelImport found;
  try {
    found = session_.import_labels(std::filesystem::path(QFile::encodeName(*path).toStdString()));
  } catch (const wallet::ValueError& e) {
    dialogs_->error(this, QStringLiteral("Error"), QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    dialogs_->error(this, QStringLiteral("Error"),
                    QStringLiteral("No se pudo leer el archivo.\n") + QString::fromUtf8(e.what()));
    return;
  }
  show_labels_and_coins();
  dialogs_->info(this, QStringLiteral("Importado"), QString::fromStdString(labels_import_text(found)));
}

}  // namespace gui
