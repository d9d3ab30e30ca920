// Memory that holds secrets: buffers kept out of swap where the system allows
// and wiped when freed, and a wipe() for the places where a secret must live
// in an ordinary object.
// Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bitcoin {

// Overwrites n bytes at p with zeros in a way the compiler may not remove.
void wipe(void* p, std::size_t n);

// Wipes the characters of s (including any unused capacity) and empties it.
void wipe(std::string& s);

// Asks the system to keep the pages under [p, p + n) in RAM, out of swap.
// Best effort: a refusal (RLIMIT_MEMLOCK reached, no permission) is ignored.
void lock_memory(const void* p, std::size_t n) noexcept;

// Undoes one lock_memory(p, n). The system locks whole pages without
// counting, so locks are counted here per page: a page shared with another
// secret buffer stays locked until that buffer is freed as well.
void unlock_memory(const void* p, std::size_t n) noexcept;

// An allocator that locks memory in RAM where allowed, and wipes it before
// giving it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>{}.allocate(n);
    lock_memory(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    unlock_memory(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a secret (seed, key, plaintext): wiped when freed or reallocated.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Text of a secret. Note that short strings live inside the object itself;
// the destructor below wipes those as well.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SecureString(const Base& b) : Base(b) {}
  SecureString(Base&& b) : Base(std::move(b)) {}
  ~SecureString() { wipe(data(), capacity()); }
};

}  // namespace bitcoin
