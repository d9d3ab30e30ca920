// The wallet screen's "Monedas" tab: the wallet's coins newest first, ticked
// to pay from exactly those, frozen and thawed, labelled; possible tracking
// deposits are marked with a line that says why. The session decides all of
// it; the tab shows it and passes the user's choices on. Interface thread
// only.
#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "wallet_core/book/labels.h"
#include "wallet_gui/screen_context.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace gui {

class CoinsTab final : public QWidget {
 public:
  // links: the screen's; labelled runs after coins were labelled, frozen or
  // thawed, chosen after a coin was ticked or unticked.
  CoinsTab(const ScreenContext& ctx, QObject* links, std::function<void()> labelled, std::function<void()> chosen,
           QWidget* parent = nullptr);

  // The rows made afresh from the session; the coins selected stay selected.
  void fill();
  // "Congelar" / "Descongelar": every selected coin.
  void freeze_selected(bool frozen);
  // "Etiquetar…": the one selected coin's label.
  void label_coin();

 private:
  std::vector<wallet::Outpoint> selected_coins() const;
  void update_buttons();

  ScreenContext ctx_;
  std::function<void()> labelled_, chosen_;
  QTreeWidget* coins_;
  QLabel* tracking_note_;
  QPushButton *freeze_, *unfreeze_, *label_;
};

}  // namespace gui
