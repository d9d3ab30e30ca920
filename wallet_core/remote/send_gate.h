// A request prepared ahead: its connection (TCP and TLS) is made at once, and
// the request itself waits at the gate until the caller knows it is wanted.
// open() sends it; drop() closes the connection with nothing sent (at once,
// even while it is still being made), so a request that turns out not to be
// needed is never made. Safe to share by
// threads: one waits, any other opens or drops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace wallet {

// Thrown by a request whose gate was dropped: nothing was sent. Never shown:
// whoever drops a gate expects it.
class RequestDropped : public std::runtime_error {
 public:
  RequestDropped() : std::runtime_error("petición descartada antes de enviarse") {}
};

class SendGate {
 public:
  SendGate() = default;
  SendGate(const SendGate&) = delete;
  SendGate& operator=(const SendGate&) = delete;

  // Lets the request go; a later drop() does nothing.
  void open();
  // Keeps the request from being sent; a later open() does nothing.
  void drop();

  // Has on_drop run by a later drop() (at most one is kept; nullptr
  // removes it, waiting for a drop() that is running it). Returns false, and
  // keeps nothing, when the gate has already dropped. on_drop must not call
  // into the gate.
  bool watch(std::function<void()> on_drop);

  // True once drop() has taken effect.
  bool dropped();
  // True once open() has taken effect.
  bool opened();

  // Blocks until open() or drop(): true when opened. waited is set to how
  // long it blocked.
  bool wait(std::chrono::steady_clock::duration& waited);
  bool wait() {
    std::chrono::steady_clock::duration ignored;
    return wait(ignored);
  }

 private:
  enum class State { Closed, Open, Dropped };
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Closed;
  std::function<void()> on_drop_;
};

}  // namespace wallet
