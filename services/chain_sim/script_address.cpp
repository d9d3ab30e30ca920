/*
 * Recognises output scripts by their exact byte layout and names them, either as a main-network
 * address or as a type string. Both public lookups try P2PKH and P2SH first and then rely on
 * witness_version, whose -1 means the script is no witness program. The template checks test the
 * size before reading any byte, so short and empty scripts simply fail to match.
 */
#include "services/chain_sim/script_address.h"

#include "bitcoin/base58.h"
#include "bitcoin/bech32.h"

namespace services {

namespace {

constexpr std::uint8_t OP_0 = 0x00, OP_1 = 0x51, OP_16 = 0x60, OP_RETURN = 0x6a, OP_DUP = 0x76, OP_HASH160 = 0xa9,
                       OP_EQUAL = 0x87, OP_EQUALVERIFY = 0x88, OP_CHECKSIG = 0xac;
constexpr std::uint8_t P2PKH_VERSION = 0x00, P2SH_VERSION = 0x05;

bool is_p2pkh(bitcoin::ByteView s) {
  return s.size() == 25 && s[0] == OP_DUP && s[1] == OP_HASH160 && s[2] == 20 && s[23] == OP_EQUALVERIFY &&
         s[24] == OP_CHECKSIG;
}

bool is_p2sh(bitcoin::ByteView s) { return s.size() == 23 && s[0] == OP_HASH160 && s[1] == 20 && s[22] == OP_EQUAL; }

// A witness program: a version opcode, then one direct push of 2 to 40 bytes
// that is the rest of the script. Returns the version or -1.
int witness_version(bitcoin::ByteView s) {
  if (s.size() < 4 || s.size() > 42) return -1;
  if (s[0] != OP_0 && (s[0] < OP_1 || s[0] > OP_16)) return -1;
  // The push length plus the two leading bytes must equal the whole size: a 32-byte program needs
  // 34. With the size limits above, this also holds the push to 2 to 40 bytes.
  if (s[1] + 2u != s.size()) return -1;
  // OP_1 (0x51) gives 1 and OP_16 (0x60) gives 16; OP_0 lies outside that run and needs its own
  // case.
  return s[0] == OP_0 ? 0 : s[0] - OP_1 + 1;
}

std::string legacy_address(std::uint8_t version, bitcoin::ByteView hash) {
  bitcoin::Bytes payload{version};
  payload.insert(payload.end(), hash.begin(), hash.end());
  return bitcoin::base58check_encode(payload);
}

}  // namespace

bool is_p2wpkh(bitcoin::ByteView script) { return script.size() == 22 && script[0] == OP_0 && script[1] == 20; }

std::optional<std::string> script_address(bitcoin::ByteView script) {
  // Skips two opcodes and the push length to reach the 20-byte hash; P2SH has one opcode less,
  // hence offset 2.
  if (is_p2pkh(script)) return legacy_address(P2PKH_VERSION, script.subspan(3, 20));
  if (is_p2sh(script)) return legacy_address(P2SH_VERSION, script.subspan(2, 20));
  int version = witness_version(script);
  if (version < 0) return std::nullopt;
  auto program = script.subspan(2);
  // Version 0 defines only 20-byte and 32-byte programs; later versions keep any length
  // witness_version accepts.
  if (version == 0 && program.size() != 20 && program.size() != 32) return std::nullopt;
  return bitcoin::bech32::segwit_address("bc", version, program);
}

std::string script_type(bitcoin::ByteView script) {
  if (is_p2pkh(script)) return "p2pkh";
  if (is_p2sh(script)) return "p2sh";
  if (!script.empty() && script[0] == OP_RETURN) return "op_return";
  // Sizes include the two leading bytes, so 22 means a 20-byte program and 34 a 32-byte one. A
  // version 2 program is "unknown" here although script_address gives it an address.
  int version = witness_version(script);
  if (version == 0 && script.size() == 22) return "v0_p2wpkh";
  if (version == 0 && script.size() == 34) return "v0_p2wsh";
  if (version == 1 && script.size() == 34) return "v1_p2tr";
  return "unknown";
}

}  // namespace services
