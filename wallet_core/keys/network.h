// The networks an account can be opened on: address prefix and extended-key
// versions. Plain data; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace wallet {

struct Network {
  std::string name;  // "main", "test", "regtest"
  std::string hrp;   // bech32 prefix: "bc", "tb", "bcrt"
  std::uint32_t xprv_version;
  std::uint32_t xpub_version;
};

}  // namespace wallet
