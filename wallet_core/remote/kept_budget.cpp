/*
 * Keeps a running total of bytes under one limit, updated atomically, while each Charge remembers
 * its own part so that it can return exactly that much.
 */
#include "wallet_core/remote/kept_budget.h"

#include <algorithm>

#include "wallet_core/remote/bounded_json.h"

namespace wallet {

void KeptBudget::charge(std::size_t n) {
  std::size_t now = kept_.load();
  do {
    // Comparing n with the room left avoids overflow in now + n: at 90 of 100, 10 passes and 11
    // throws, leaving the total unchanged.
    if (n > limit_ - std::min(limit_, now))
      throw AnswerBoundsError("Respuesta del servicio no válida: los informes de esta actualización pasan de " +
                              std::to_string(limit_ >> 20) +
                              " MiB; la wallet no guarda tanto y no mostrará un estado a medias.");
  } while (!kept_.compare_exchange_weak(now, now + n));
}

void KeptBudget::release(std::size_t n) {
  std::size_t now = kept_.load();
  while (!kept_.compare_exchange_weak(now, now - std::min(now, n))) {}
}

Charge& Charge::operator=(Charge&& o) noexcept {
  if (this != &o) {
    drop();
    budget_ = std::move(o.budget_);
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

void Charge::add(std::size_t n) {
  // Charged first, so a throw leaves bytes_ as it was.
  if (budget_) budget_->charge(n);
  bytes_ += n;
}

void Charge::give_back(std::size_t n) {
  n = std::min(n, bytes_);
  if (budget_) budget_->release(n);
  bytes_ -= n;
}

void Charge::drop() { give_back(bytes_); }

void Charge::absorb(Charge&& o) {
  if (!budget_) budget_ = o.budget_;
  // Not charged again: these bytes are already in the total.
  bytes_ += o.bytes_;
  o.bytes_ = 0;
}

}  // namespace wallet
