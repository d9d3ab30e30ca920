/*
 * Rebuilds, from the keys and scripts that inputs reveal, the output scripts their coins may have
 * been locked with, and turns these and the transaction's own output scripts into addresses.
 * spent_scripts() looks at the witness and the script sig separately, so a nested segwit input can
 * yield candidates from both. Nothing is checked against the spent outputs, so a candidate may be
 * an address the coin never had.
 */
#include "services/backend/tx_addresses.h"

#include <optional>
#include <unordered_set>

#include "bitcoin/address.h"
#include "bitcoin/hash.h"

namespace services {

namespace {

using bitcoin::Bytes;

Bytes with_hash(std::initializer_list<std::uint8_t> head, const std::uint8_t* hash, std::size_t n,
                std::initializer_list<std::uint8_t> tail) {
  Bytes script(head);
  script.insert(script.end(), hash, hash + n);
  script.insert(script.end(), tail);
  return script;
}

// Witness version 0, then a push of the 20-byte key hash.
Bytes p2wpkh(const Bytes& key) {
  const auto h = bitcoin::hash160(key);
  return with_hash({0x00, 0x14}, h.data(), h.size(), {});
}
Bytes p2pkh(const Bytes& key) {
  const auto h = bitcoin::hash160(key);
  return with_hash({0x76, 0xa9, 0x14}, h.data(), h.size(), {0x88, 0xac});
}
// A P2WSH program is a single SHA-256 of 32 bytes, unlike the 20-byte HASH160 of P2SH.
Bytes p2wsh(const Bytes& script) {
  const auto h = bitcoin::sha256(script);
  return with_hash({0x00, 0x20}, h.data(), h.size(), {});
}
Bytes p2sh(const Bytes& script) {
  const auto h = bitcoin::hash160(script);
  return with_hash({0xa9, 0x14}, h.data(), h.size(), {0x87});
}

// Checks length and prefix byte, not that the point is on the curve.
bool is_key(const Bytes& b) {
  return (b.size() == 33 && (b[0] == 2 || b[0] == 3)) || (b.size() == 65 && b[0] == 4);
}

// The data a script sig pushes, in order; nullopt when it does anything else.
std::optional<std::vector<Bytes>> pushes(const Bytes& script) {
  std::vector<Bytes> out;
  std::size_t i = 0;
  while (i < script.size()) {
    const std::uint8_t op = script[i++];
    std::size_t n = 0;
    if (op == 0x00) {
      n = 0;
    } else if (op <= 0x4b) {
      n = op;
    } else if (op >= 0x4c && op <= 0x4e) {
      // The length follows in 1, 2 or 4 bytes, lowest first: 4d 00 01 means 256 bytes.
      const std::size_t width = op == 0x4c ? 1 : op == 0x4d ? 2 : 4;
      if (script.size() - i < width) return std::nullopt;
      for (std::size_t k = 0; k < width; ++k) n |= static_cast<std::size_t>(script[i + k]) << (8 * k);
      i += width;
    } else {
      return std::nullopt;
    }
    // Compared with what is left, since i never passes the size and the subtraction cannot wrap.
    if (script.size() - i < n) return std::nullopt;
    out.emplace_back(script.begin() + static_cast<std::ptrdiff_t>(i), script.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

// The scripts an input's coin may have been paid to.
std::vector<Bytes> spent_scripts(const bitcoin::TxIn& in) {
  std::vector<Bytes> out;
  if (!in.witness.empty()) {
    // Signature and key. The P2WSH reading below is added as well, because a witness script could
    // look like a key.
    if (in.witness.size() == 2 && is_key(in.witness.back())) out.push_back(p2wpkh(in.witness.back()));
    out.push_back(p2wsh(in.witness.back()));  // the witness script
  }
  if (const auto items = pushes(in.script_sig); items && !items->empty()) {
    if (items->size() == 2 && is_key(items->back())) out.push_back(p2pkh(items->back()));
    // For nested segwit the last push is the witness program itself, and its hash gives the P2SH
    // address.
    out.push_back(p2sh(items->back()));  // the redeem script, nested segwit included
  }
  return out;
}

}  // namespace

std::vector<std::string> addresses_touched(const bitcoin::Transaction& tx) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const Bytes& script) {
    // Scripts without an address are skipped, and a repeat is dropped, so the first appearance
    // sets the order: outputs, then inputs.
    if (auto a = bitcoin::script_to_address(script); a && seen.insert(*a).second) out.push_back(std::move(*a));
  };
  for (const auto& o : tx.outputs) add(o.script);
  for (const auto& in : tx.inputs)
    for (const auto& script : spent_scripts(in)) add(script);
  return out;
}

}  // namespace services
