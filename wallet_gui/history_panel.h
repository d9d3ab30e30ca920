// The wallet screen's "Movimientos" tab: the history list with each
// movement's label, "Etiquetar…" for the one selected, the explorer page on
// a double-click, and the row that speeds up or cancels a stuck payment.
// Interface thread only.
#pragma once

#include <functional>

#include <QWidget>
#include "wallet_gui/screen_context.h"

class QPushButton;
class QTreeWidget;

namespace gui {

class HistoryPanel final : public QWidget {
 public:
  // links: the screen's; labelled runs after a movement got a new label.
  HistoryPanel(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, QWidget* parent = nullptr);

  // The rows of the last state's history, newest first. keep_selection: the
  // rows selected stay selected and the keyboard stays on its row (a
  // refresh the user asked for, which may bring other rows, drops them).
  // Nothing before the first refresh.
  void fill(bool keep_selection = false);
  // A double-click, or Enter in the list: the explorer's page of the
  // top-most selected row.
  void open_tx();
  // "Etiquetar…": the label of the one row selected.
  void label_tx();

 private:
  ScreenContext ctx_;
  std::function<void()> labelled_;
  QTreeWidget* tree_;
  QPushButton* label_button_;
};

}  // namespace gui
