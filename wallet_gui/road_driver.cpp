#include "wallet_gui/road_driver.h"

#include <optional>
#include <utility>

#include <QString>
#include <QWidget>

#include "wallet_gui/dialogs.h"
#include "wallet_gui/task_outcome.h"
#include "wallet_gui/task_runner.h"

namespace gui {
namespace {

// A ticket as the runner's completions can hold it (they are copied): the
// first to take it out frees it.
using HeldTicket = std::shared_ptr<std::optional<wallet::PaymentRoad::Ticket>>;

}  // namespace

RoadDriver::RoadDriver(wallet::Session& session, TaskRunner& tasks, Dialogs& dialogs, QWidget* window)
    : QObject(window), session_(session), road_(session), tasks_(tasks), dialogs_(dialogs), window_(window) {
  road_.on_busy([this](bool on) { emit busy_changed(on); });
}

void RoadDriver::drive(std::unique_ptr<wallet::Trip> trip, QObject* context) {
  std::optional<wallet::PaymentRoad::Ticket> ticket = road_.take();
  if (!ticket) return;
  const HeldTicket held = std::make_shared<std::optional<wallet::PaymentRoad::Ticket>>(std::move(ticket));
  // The screen taken away (a lock among other things) ends the payment now;
  // the check's result is then dropped.
  connect(context, &QObject::destroyed, this, [held] { held->reset(); });
  const std::shared_ptr<wallet::Trip> on_way(std::move(trip));
  tasks_.bg_for(context, catching([on_way] {
                  on_way->check();
                  return true;
                }),
                [this, held, on_way](const Outcome<bool>& r) {
                  std::optional<wallet::PaymentRoad::Ticket> t = std::exchange(*held, std::nullopt);
                  if (!t) return;
                  if (!r.value) return show_failure(dialogs_, window_, r.failure);
                  sign_and_confirm(std::move(*t), *on_way);
                });
}

void RoadDriver::sign_and_confirm(wallet::PaymentRoad::Ticket ticket, const wallet::Trip& trip) {
  std::optional<wallet::SignedPayment> s;
  try {
    s = trip.sign(session_);
  } catch (const std::exception& e) {
    return show_failure(dialogs_, window_, e.what());
  }
  if (!s) return;  // locked while the coins were checked
  if (!dialogs_.question(window_, QString::fromStdString(s->title), QString::fromStdString(s->text))) return;
  commit(std::move(ticket), s->payment, s->from_send_form);
}

void RoadDriver::commit(wallet::PaymentRoad::Ticket ticket, const wallet::Payment& payment, bool from_send_form) {
  const HeldTicket held = std::make_shared<std::optional<wallet::PaymentRoad::Ticket>>(std::move(ticket));
  tasks_.bg(road_.send_task(payment), [this, held, from_send_form](const wallet::SendOutcome& o) {
    held->reset();  // the payment under way ends here, whatever the outcome
    std::optional<wallet::Sent> sent;
    try {
      sent = road_.sent(o);  // ends the sending state whatever the outcome
    } catch (const std::exception& e) {
      return show_failure(dialogs_, window_, e.what());
    }
    if (sent_to_) sent_to_(*sent, from_send_form);
  });
}

}  // namespace gui
