// The wallet screen's menu button, at the right end of the top bar, and the
// dialogs behind its entries: the phrase shown again behind the password,
// the password change, the history as a CSV file, and labels to and from a
// BIP-329 file. Interface thread only.
#pragma once

#include <functional>

#include <QToolButton>
#include "wallet_gui/screen_context.h"

namespace gui {

class WalletMenu final : public QToolButton {
 public:
  // links: the screen's; labelled runs after labels were imported.
  WalletMenu(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent = nullptr);

  void show_phrase();         // "Mostrar frase semilla": the password again first
  void change_password();     // "Cambiar contraseña"
  void export_history_csv();  // "Exportar movimientos (CSV)"
  void export_labels();       // "Exportar etiquetas (BIP-329)"
  void import_labels();       // "Importar etiquetas (BIP-329)"

 private:
  ScreenContext ctx_;
  std::function<void()> labelled_;
};

}  // namespace gui
