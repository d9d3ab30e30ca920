/*
 * Turns a payment form or a stuck payment into a Trip, and lets one payment at a time hold the
 * road. Planning asks the Session for a check task and wraps it with the function that will later
 * sign its result, so callers handle both kinds through check() and then sign(). The road and its
 * ticket share one State, which holds the busy flag and the listener. Planning does not look at
 * that flag, so the caller must take() a ticket first.
 */
#include "wallet_core/session/payment_road.h"

#include <type_traits>
#include <utility>

#include "wallet_core/paying/payment_text.h"
#include "wallet_core/paying/replacement_text.h"

namespace wallet {

struct PaymentRoad::Ticket::State {
  bool busy = false;
  std::function<void(bool)> told;
  // The flag changes before the listener runs, so a listener that calls busy() sees the new value.
  void set(bool on) {
    busy = on;
    if (told) told(on);
  }
};

namespace {

// A trip of any kind: its check task, run once, and how its checked plan is
// signed and told.
template <class Task>
class TripOf final : public Trip {
 public:
  using Checked = std::decay_t<std::invoke_result_t<const Task&>>;
  using Signer = std::optional<SignedPayment> (*)(const Session&, const Checked&);
  TripOf(Task task, Signer signer) : task_(std::move(task)), signer_(signer) {}
  // If the task throws, checked_ stays empty and sign() must not be called, since it dereferences
  // checked_ without a test.
  void check() override { checked_.emplace(task_()); }
  std::optional<SignedPayment> sign(const Session& session) const override { return signer_(session, *checked_); }

 private:
  Task task_;
  Signer signer_;
  std::optional<Checked> checked_;
};

std::optional<SignedPayment> signed_payment(const Session& session, const CheckedPlan& checked) {
  std::optional<Payment> p = session.sign_payment(checked);
  if (!p) return std::nullopt;
  SignedPayment out{std::move(*p), PAYMENT_CONFIRM_TITLE, {}, true};
  // Built from out.payment because p has already been moved from.
  out.text = session.payment_confirmation(out.payment);
  return out;
}

std::optional<SignedPayment> signed_replacement(const Session& session, const CheckedReplacement& checked) {
  std::optional<Bump> b = session.sign_replacement(checked);
  if (!b) return std::nullopt;
  // Title and text are read from b before the next line moves its payment out.
  SignedPayment out{{}, replacement_title(b->r.kind), session.replacement_confirmation(*b), false};
  out.payment = std::move(b->payment);
  return out;
}

}  // namespace

PaymentRoad::Ticket& PaymentRoad::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    // Frees the road this ticket held; overwriting state_ alone would leave it busy for good.
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void PaymentRoad::Ticket::release() {
  // Emptying state_ first makes a second release, or the destructor after one, do nothing.
  if (const std::shared_ptr<State> s = std::exchange(state_, nullptr)) s->set(false);
}

PaymentRoad::PaymentRoad(Session& session) : session_(session), state_(std::make_shared<Ticket::State>()) {}

// A ticket may outlive the road (its trip's end still on its way): it then
// frees a road nobody watches.
PaymentRoad::~PaymentRoad() { state_->told = nullptr; }

std::optional<PaymentRoad::Ticket> PaymentRoad::take() {
  if (state_->busy) return std::nullopt;
  state_->set(true);
  return Ticket(state_);
}

bool PaymentRoad::busy() const { return state_->busy; }

// A listener set while the road is taken is not told so; it first hears the next change.
void PaymentRoad::on_busy(std::function<void(bool)> told) { state_->told = std::move(told); }

std::unique_ptr<Trip> PaymentRoad::plan_payment(const PaymentForm& form) const {
  const std::optional<PaymentPlan> plan = session_.plan_payment(form);
  if (!plan) return nullptr;  // no refresh has completed yet
  std::optional<CoinCheckTask> check = session_.check_task(*plan);
  if (!check) return nullptr;
  return std::make_unique<TripOf<CoinCheckTask>>(std::move(*check), &signed_payment);
}

std::unique_ptr<Trip> PaymentRoad::plan_replacement(const StuckPayment& s, BumpKind kind, double rate) const {
  std::optional<ReplacementCheckTask> check = session_.plan_replacement(s, kind, rate);
  if (!check) return nullptr;
  return std::make_unique<TripOf<ReplacementCheckTask>>(std::move(*check), &signed_replacement);
}

}  // namespace wallet
