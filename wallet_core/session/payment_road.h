// The one road every payment takes, whatever its kind (a payment of the send
// form, a replacement): planned, its coins checked off the interface thread,
// signed, its confirmation shown, the user's answer, then the broadcast. "A
// payment is under way" is one scoped Ticket: taken before the check, freed
// when it ends, on whichever path it ends, so that no second payment is
// planned from coins the first may spend. Interface thread only, except
// Trip::check, which runs on a background thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wallet_core/session/session.h"

namespace wallet {

// A signed payment and what the user is asked before it goes.
struct SignedPayment {
  Payment payment;
  std::string title;  // the confirmation's title
  std::string text;   // and its text, with every figure the user must see
  bool from_send_form = false;  // sending it ends the send form's payment
};

// One planned payment on the road.
class Trip {
 public:
  virtual ~Trip() = default;
  // Checks the coins it spends against their transactions. Any thread, once;
  // blocks on the network. Throws what the check throws (ValueError for a
  // coin a service lied about, network failures).
  virtual void check() = 0;
  // After check(), on the interface thread: signs it. Nothing when the wallet
  // was locked meanwhile; throws ValueError when it cannot be signed.
  virtual std::optional<SignedPayment> sign(const Session& session) const = 0;
};

class PaymentRoad {
 public:
  // While one lives, a payment is under way. Move-only; freeing it (at its
  // end, or release()) frees the road. Interface thread only.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept : state_(std::move(o.state_)) {}
    Ticket& operator=(Ticket&& o) noexcept;
    ~Ticket() { release(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    void release();

   private:
    friend class PaymentRoad;
    struct State;
    explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit PaymentRoad(Session& session);
  ~PaymentRoad();
  PaymentRoad(const PaymentRoad&) = delete;
  PaymentRoad& operator=(const PaymentRoad&) = delete;

  // The ticket, or nothing while a payment is under way.
  std::optional<Ticket> take();
  bool busy() const;
  // Told true when the road is taken and false when it is freed; one at a
  // time (a later call replaces it).
  void on_busy(std::function<void(bool)> told);

  // A payment of the send form, planned (Session::plan_payment) and ready
  // for its check: nothing before the first refresh or while locked. Throws
  // what plan_payment throws.
  std::unique_ptr<Trip> plan_payment(const PaymentForm& form) const;
  // The replacement of s at rate (Session::plan_replacement): nothing before
  // a refresh or while locked. Throws what plan_replacement throws.
  std::unique_ptr<Trip> plan_replacement(const StuckPayment& s, BumpKind kind, double rate) const;

  // The broadcast of a confirmed payment (Session::send_task): ticket stays
  // taken until its end is handed to sent().
  SendTask send_task(const Payment& p) { return session_.send_task(p); }
  // Session::sent: the broadcast's end, counted.
  Sent sent(const SendOutcome& o) { return session_.sent(o); }

 private:
  Session& session_;
  std::shared_ptr<Ticket::State> state_;
};

}  // namespace wallet
