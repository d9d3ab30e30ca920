// Body bytes the server holds for requests in flight, in all: a request sets
// its share aside before its body is read and gives it back once answered,
// so clients sending many bodies at once cannot run the process out of
// memory. Large bodies may fill only half of it, so that small requests (an
// address batch) always find room. Safe to share by threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

namespace services {

class BodyBudget {
 public:
  // A share of the budget, given back when the lease ends.
  class Lease {
   public:
    Lease(BodyBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    ~Lease() { release(); }
    Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    void release() noexcept {
      if (budget_) budget_->give_back(bytes_);
      budget_ = nullptr;
    }
    BodyBudget* budget_;
    std::size_t bytes_;
  };

  // total: bytes for all bodies at once; a body above large counts against
  // the half of total that large bodies share.
  BodyBudget(std::size_t total, std::size_t large) : total_(total), large_(large) {}

  // Sets bytes aside, or nullopt when they do not fit now. Must outlive the lease.
  std::optional<Lease> try_take(std::size_t bytes);

  std::size_t in_use() const;

 private:
  void give_back(std::size_t bytes) noexcept;

  const std::size_t total_, large_;
  mutable std::mutex mu_;
  std::size_t used_ = 0, used_large_ = 0;
};

}  // namespace services
