// Bitcoin's wire primitives: little-endian integers and compact sizes,
// appended to a byte string. Safe to call from any thread.
#pragma once

#include <cstdint>

#include "bitcoin/bytes.h"

namespace bitcoin::wire {

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The shortest compact-size form of n, as the consensus rules demand.
inline void put_compact(Bytes& out, std::uint64_t n) {
  if (n < 0xFD) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(0xFD);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(0xFE);
    put_u32(out, static_cast<std::uint32_t>(n));
  } else {
    out.push_back(0xFF);
    put_u64(out, n);
  }
}

// A length-prefixed byte string (scripts, witness items).
inline void put_var_bytes(Bytes& out, ByteView b) {
  put_compact(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

inline void put_bytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace bitcoin::wire
