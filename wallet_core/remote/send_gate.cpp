/*
 * A one-shot latch: the first open() or drop() to find the gate Closed settles it for good, and
 * wait() sleeps on the condition variable until then.
 */
#include "wallet_core/remote/send_gate.h"

namespace wallet {

void SendGate::open() {
  {
    std::lock_guard lock(mu_);
    if (state_ != State::Closed) return;
    state_ = State::Open;
  }
  cv_.notify_all();
}

void SendGate::drop() {
  {
    std::lock_guard lock(mu_);
    if (state_ != State::Closed) return;
    state_ = State::Dropped;
    // Runs with mu_ held, which is what makes a concurrent watch() wait for it; a call into the
    // gate from here would lock mu_ twice.
    if (on_drop_) on_drop_();
  }
  cv_.notify_all();
}

bool SendGate::dropped() {
  std::lock_guard lock(mu_);
  return state_ == State::Dropped;
}

bool SendGate::opened() {
  std::lock_guard lock(mu_);
  return state_ == State::Open;
}

bool SendGate::watch(std::function<void()> on_drop) {
  std::lock_guard lock(mu_);
  if (state_ == State::Dropped) return false;
  on_drop_ = std::move(on_drop);
  return true;
}

bool SendGate::wait(std::chrono::steady_clock::duration& waited) {
  const auto began = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return state_ != State::Closed; });
  waited = std::chrono::steady_clock::now() - began;
  return state_ == State::Open;
}

}  // namespace wallet
