#include "bitcoin/secure.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace bitcoin {

void wipe(void* p, std::size_t n) {
  // OPENSSL_cleanse writes through a volatile function pointer, so the store
  // survives even when the memory is freed right afterwards.
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) {
  wipe(s.data(), s.capacity());
  s.clear();
}

namespace {

// Lock counts of the pages under secret buffers, shared by all threads.
struct PageLocks {
  std::mutex m;
  std::unordered_map<std::uintptr_t, std::size_t> count;
};

PageLocks& page_locks() {
  static PageLocks* locks = new PageLocks;  // never destroyed: buffers may outlive static teardown
  return *locks;
}

std::uintptr_t page_size() {
  static const std::uintptr_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::uintptr_t>(s) : std::uintptr_t{4096};
  }();
  return size;
}

}  // namespace

void lock_memory(const void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  const std::uintptr_t ps = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(ps - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
  PageLocks& locks = page_locks();
  std::lock_guard lock(locks.m);
  for (std::uintptr_t page = begin; page < end; page += ps) {
    try {
      if (locks.count[page]++ == 0) (void)::mlock(reinterpret_cast<const void*>(page), ps);
    } catch (...) {
      return;  // out of memory for the table: the rest stays unlocked
    }
  }
}

void unlock_memory(const void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  const std::uintptr_t ps = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(ps - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
  PageLocks& locks = page_locks();
  std::lock_guard lock(locks.m);
  for (std::uintptr_t page = begin; page < end; page += ps) {
    const auto it = locks.count.find(page);
    if (it == locks.count.end()) continue;
    if (--it->second == 0) {
      locks.count.erase(it);
      (void)::munlock(reinterpret_cast<const void*>(page), ps);
    }
  }
}

}  // namespace bitcoin
