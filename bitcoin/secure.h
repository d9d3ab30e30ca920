// Memory that holds secrets: buffers that wipe themselves when freed, and a
// wipe() for the places where a secret must live in an ordinary object.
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

// An allocator that wipes memory before giving it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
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
