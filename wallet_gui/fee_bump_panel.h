// "Acelerar pago" and "Cancelar pago" under the history: for the one
// selected row when the session may replace that payment. Read the original
// in the background, ask the new rate, have the payment road plan the
// replacement, then hand it to the road's driver (road_driver.h), which
// checks the coins it adds, signs, confirms and sends it.
// Interface thread only.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "wallet_core/session/session.h"
#include "wallet_gui/screen_context.h"

class QPushButton;
class QTreeWidget;

namespace gui {

class FeeBumpPanel final : public QWidget {
 public:
  // Follows the selection of history; links: the screen's.
  FeeBumpPanel(const ScreenContext& ctx, QObject* links, QTreeWidget* history, QWidget* parent = nullptr);

  // Either button: nothing unless the one selected row may be replaced.
  void bump(wallet::BumpKind kind);

 private:
  // The one selected row's txid, and the same only when it may be replaced.
  std::optional<wallet::Txid> selected() const;
  std::optional<wallet::Txid> selected_replaceable() const;
  void update_buttons();
  void replace(const wallet::StuckPayment& s, wallet::BumpKind kind);

  ScreenContext ctx_;
  QObject* links_;
  QTreeWidget* history_;
  QPushButton* speed_up_;
  QPushButton* cancel_;
};

}  // namespace gui
