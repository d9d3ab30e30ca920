// The open wallet's screen: the top bar (balance, "Actualizar", "Bloquear",
// the menu) over the tabs "Recibir", "Enviar", "Movimientos" and "Monedas",
// each a widget of its own. The window hands it a refresh's result and
// tells it of a payment sent; the tabs tell it when labels or chosen coins
// changed, and it has every tab show them. Interface thread only.
#pragma once

#include <cstdint>

#include "wallet_core/session/session.h"
#include "wallet_gui/screen.h"
#include "wallet_gui/screen_context.h"

class QTabWidget;

namespace gui {

class BalanceLine;
class CoinsTab;
class HistoryPanel;
class ReceivePanel;
class SendPanel;

class WalletScreen final : public Screen {
 public:
  // Shown as every setup or unlock leaves it: "Recibir" in front, the form
  // empty, the balance "Saldo: …", history and fee choices empty.
  WalletScreen(const ScreenContext& ctx, QWidget* parent);

  // The keyboard focus to the first field of the tab shown.
  void focus_first() override;
  // Makes i the receive index shown.
  void show_receive(std::uint32_t i);
  // Fills the screen from a refresh the session has just applied, in this
  // order: balance (payments sent but not yet seen count already), history,
  // coins, chosen coins, then the fee choices with the "normal" one in the
  // fee box, and last the receive address after the highest used one. Throws
  // for a fee answer without the four numbers, before the fee box changes
  // and before the address moves on. A quiet refresh keeps the history's
  // selection, the fee box's choice or text, and a receive address further
  // on than that one.
  void show_refresh(const wallet::Snapshot& result, bool quiet = false);
  // After labels, frozen coins or coins changed: balance, history (its one
  // selected row kept), coins, chosen coins and the receive label.
  void show_labels_and_coins();
  // A payment went out: its coins leave balance and coins at once; one from
  // the send form empties "Concepto".
  void payment_sent(bool from_send_form);

 private:
  void show_balance();

  ScreenContext ctx_;
  QTabWidget* tabs_;
  BalanceLine* balance_;
  ReceivePanel* receive_;
  SendPanel* send_;
  HistoryPanel* history_;
  CoinsTab* coins_;
};

}  // namespace gui
