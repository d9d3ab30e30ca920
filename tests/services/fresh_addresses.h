// Valid main-network P2WPKH addresses that no chain has seen, many and cheap:
// the witness program holds a tag and a counter, so each (tag, i) names an
// address of its own. For tests and benchmarks that need cache misses.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "bitcoin/bech32.h"
#include "bitcoin/bytes.h"

inline std::string fresh_address(std::uint32_t tag, std::uint32_t i) {
  bitcoin::Bytes program(20, 0x5a);
  for (int k = 0; k < 4; ++k) {
    program[k] = static_cast<std::uint8_t>(tag >> (8 * k));
    program[4 + k] = static_cast<std::uint8_t>(i >> (8 * k));
  }
  return bitcoin::bech32::segwit_address("bc", 0, program);
}

// {"addresses": [n fresh addresses from (tag, first)]}
inline std::string fresh_batch(std::uint32_t tag, std::uint32_t first, std::uint32_t n) {
  nlohmann::json list = nlohmann::json::array();
  for (std::uint32_t i = 0; i < n; ++i) list.push_back(fresh_address(tag, first + i));
  return nlohmann::json{{"addresses", list}}.dump();
}
