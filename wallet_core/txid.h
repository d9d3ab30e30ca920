// A transaction id as the 32 bytes it stands for, checked once where it
// enters from text. Plain value; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace bitcoin {
struct Transaction;
}

namespace wallet {

class Txid {
 public:
  // The id of tx (its serialisation without witnesses).
  static Txid of(const bitcoin::Transaction& tx);
  // The id whose bytes, in the order a transaction input refers to them, are
  // bytes.
  static Txid from_bytes(const std::array<std::uint8_t, 32>& bytes);

  // The id written as 64 hexadecimal digits in display order (either case),
  // or nothing for any other text.
  static std::optional<Txid> from_hex(std::string_view text);

  // 64 lower-case hexadecimal digits in display order, as explorers show it.
  std::string hex() const;
  // hex(), for text and streams.
  friend std::ostream& operator<<(std::ostream& os, const Txid& t) { return os << t.hex(); }

  // The bytes in the order a transaction input refers to them (the reverse
  // of the display order).
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

  bool operator==(const Txid&) const = default;
  // Any fixed order, for sets and maps.
  bool operator<(const Txid& o) const { return bytes_ < o.bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

}  // namespace wallet
