// The window's one driver of the payment road (wallet_core's PaymentRoad):
// a planned trip is checked in the background, signed, its confirmation
// asked, and sent, the same for a payment of the send form and for a
// replacement. The road's ticket lives from the check to the broadcast's end
// and is freed on the interface thread on every exit: a refused check or
// signature, "No", a failed broadcast, a lock, the screen taken away.
// Interface thread only.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "wallet_core/session/payment_road.h"

class QWidget;

namespace gui {

class Dialogs;
class TaskRunner;

class RoadDriver : public QObject {
  Q_OBJECT

 public:
  // Drives road with tasks, asking through dialogs over window.
  RoadDriver(wallet::Session& session, TaskRunner& tasks, Dialogs& dialogs, QWidget* window);

  wallet::PaymentRoad& road() { return road_; }
  // True from a trip's check to its broadcast's end.
  bool busy() const { return road_.busy(); }

  // Takes trip along the road for a screen (context: its links()): its
  // check in the background, then, if the screen is still there, its
  // signature, its confirmation and, on "Sí", commit(). The screen taken
  // away ends it at once; nothing when another payment is under way. A
  // failure is shown the one way (show_failure).
  void drive(std::unique_ptr<wallet::Trip> trip, QObject* context);

  // The broadcast of a confirmed payment, in the background whatever the
  // screens do, holding ticket until it ends; then Session::sent, and
  // sent_to(sent, from_send_form) on success or the failure's dialog.
  void commit(wallet::PaymentRoad::Ticket ticket, const wallet::Payment& payment, bool from_send_form);
  // What the window does once a payment went out.
  void on_sent(std::function<void(const wallet::Sent&, bool from_send_form)> told) { sent_to_ = std::move(told); }

 signals:
  // The road taken (true) or freed (false).
  void busy_changed(bool on);

 private:
  void sign_and_confirm(wallet::PaymentRoad::Ticket ticket, const wallet::Trip& trip);

  wallet::Session& session_;
  wallet::PaymentRoad road_;
  TaskRunner& tasks_;
  Dialogs& dialogs_;
  QWidget* window_;
  std::function<void(const wallet::Sent&, bool)> sent_to_;
};

}  // namespace gui
