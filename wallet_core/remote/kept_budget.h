// How much of the services' answers one refresh keeps, counted on the values
// kept (records, not the text they were read from), so that an answer however
// large or padded costs at most the budget: each record is charged as it is
// read, and a reading that would pass the budget stops there. Shared by every
// request of the refresh; safe to share by threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace wallet {

// What one refresh may keep of the reports and histories it reads. A wallet
// with tens of thousands of transactions keeps a few MiB.
inline constexpr std::size_t MAX_KEPT = 64u << 20;

class KeptBudget {
 public:
  explicit KeptBudget(std::size_t limit = MAX_KEPT) : limit_(limit) {}
  KeptBudget(const KeptBudget&) = delete;
  KeptBudget& operator=(const KeptBudget&) = delete;

  // Counts n more bytes kept. Throws AnswerBoundsError, counting nothing,
  // when they would pass the limit.
  void charge(std::size_t n);
  // Counts n bytes given back (at most what was charged).
  void release(std::size_t n);
  std::size_t kept() const { return kept_.load(); }
  std::size_t limit() const { return limit_; }

 private:
  std::atomic<std::size_t> kept_{0};
  const std::size_t limit_;
};

// Bytes charged to one budget for what one value holds, given back when the
// value is dropped; the charge keeps its budget alive. A charge without a
// budget counts nothing. Move-only; one thread at a time.
class Charge {
 public:
  explicit Charge(std::shared_ptr<KeptBudget> budget = nullptr) : budget_(std::move(budget)) {}
  ~Charge() { drop(); }
  Charge(Charge&& o) noexcept : budget_(std::move(o.budget_)), bytes_(o.bytes_) { o.bytes_ = 0; }
  Charge& operator=(Charge&& o) noexcept;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;

  // Charges n more bytes (throws as KeptBudget::charge does).
  void add(std::size_t n);
  // Gives back n of the bytes charged.
  void give_back(std::size_t n);
  // Gives back every byte charged.
  void drop();
  // Takes over what o has charged; both must count against one budget (or
  // this one against none yet).
  void absorb(Charge&& o);
  std::size_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<KeptBudget> budget_;
  std::size_t bytes_ = 0;
};

// The bytes a kept text holds beyond its own object (none while it fits the
// string's inner buffer).
inline std::size_t heap_bytes(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }

}  // namespace wallet
