// The wallet screen's "Enviar" tab and the send flow behind its button: read
// the form and have the payment road plan the payment, then hand it to the
// road's driver (road_driver.h), which checks, signs, confirms and sends it.
// The button stays grey while a payment is under way. Interface thread only.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "wallet_core/errors.h"
#include "wallet_core/session/session.h"
#include "wallet_gui/screen_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class PaymentLinkEntry;

class SendPanel final : public QWidget {
 public:
  // links: the screen's, for its connections and late task results.
  SendPanel(const ScreenContext& ctx, QObject* links, QWidget* parent = nullptr);

  // "Revisar, firmar y enviar".
  void send();
  // Replaces the fee choices and puts the second (the "normal" one) into
  // the fee box; keep: the box keeps the choice it shows (at its new
  // number) or the rate typed into it, and takes "normal" only when empty.
  void set_fee_choices(const std::vector<std::string>& choices, bool keep = false);
  // The line "Pagando con N monedas elegidas", hidden for none.
  void show_chosen();
  // Empties "Concepto": its label went with the payment just sent.
  void clear_concept();

 private:
  // The keyboard focus to the field a refusal is about, its text selected.
  void focus_field(wallet::Field f);

  ScreenContext ctx_;
  QObject* links_;
  QLineEdit* to_;
  QLineEdit* amt_;
  QCheckBox* all_;
  QLineEdit* concept_;
  QComboBox* fee_;
  QLabel* chosen_;
  QPushButton* send_;
  PaymentLinkEntry* link_;
};

}  // namespace gui
