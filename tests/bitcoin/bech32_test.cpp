// Bech32 and bech32m: the BIP-173 and BIP-350 checksum vectors, and segwit
// addresses built from the scripts those BIPs list.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bitcoin/bech32.h"
#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"

namespace bitcoin::bech32 {
namespace {

const nlohmann::json& vectors() {
  // The file is parsed on first use and shared by the tests. If that throws, the static stays
  // uninitialized and the next call tries again.
  static const nlohmann::json data = [] {
    std::ifstream in(WALLET_TEST_DATA "/bech32_vectors.json");
    if (!in) throw std::runtime_error("missing bech32_vectors.json");
    return nlohmann::json::parse(in);
  }();
  return data;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void expect_valid(const nlohmann::json& list, Encoding encoding) {
  for (const std::string text : list) {
    SCOPED_TRACE(text);
    auto decoded = decode(text);
    // Leaves this function on failure, because the lines below dereference the result.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->encoding, encoding);
    // Encoding produces lower case, so a vector in capitals is compared in its lower-case form.
    EXPECT_EQ(encode(decoded->hrp, decoded->data, decoded->encoding), lower(text));
    // Flipping one data character breaks the checksum.
    std::string broken = text;
    // The separator is the last '1', since the human-readable part may contain that digit too. The
    // character after it is the first of the data, or of the checksum when there is no data.
    char& c = broken[broken.rfind('1') + 1];
    // A q turns into p and anything else into q, so the character is sure to change.
    c = (c == 'q' || c == 'Q') ? (std::isupper(static_cast<unsigned char>(c)) ? 'P' : 'p')
                               : (std::isupper(static_cast<unsigned char>(c)) ? 'Q' : 'q');
    EXPECT_FALSE(decode(broken).has_value()) << broken;
  }
}

TEST(Bech32, ValidBech32Strings) { expect_valid(vectors()["valid_bech32"], Encoding::Bech32); }

TEST(Bech32, ValidBech32mStrings) { expect_valid(vectors()["valid_bech32m"], Encoding::Bech32m); }

TEST(Bech32, InvalidStrings) {
  for (const auto& v : vectors()["invalid"]) {
    std::string text;
    if (v.contains("hex")) {
      // Giving the bytes in hex lets a vector hold ones that are not valid UTF-8.
      Bytes raw = from_hex(v["hex"].get<std::string>());
      text.assign(raw.begin(), raw.end());
    } else {
      text = v["text"];
    }
    EXPECT_FALSE(decode(text).has_value()) << v.dump();
  }
}

TEST(Bech32, SegwitAddressesFromScripts) {
  for (const auto& v : vectors()["segwit_valid"]) {
    const std::string address = v["address"];
    const Bytes script = from_hex(v["script"].get<std::string>());
    SCOPED_TRACE(address);
    // Script: version opcode (OP_0 or OP_1..OP_16), push length, program.
    const int version = script[0] == 0 ? 0 : script[0] - 0x50;
    ASSERT_EQ(script[1], script.size() - 2);
    // The prefix comes from the expected address, so the same loop serves vectors of any network.
    const std::string hrp = lower(address.substr(0, address.rfind('1')));
    EXPECT_EQ(segwit_address(hrp, version, ByteView(script).subspan(2)), lower(address));
  }
}

TEST(Bech32, P2wpkhScriptAndAddressOfAKey) {
  // The generator point's HASH160 is the program of the first BIP-173 address.
  PubKey g;
  Bytes raw = from_hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  std::copy(raw.begin(), raw.end(), g.begin());
  const Bytes script = p2wpkh_script(g);
  EXPECT_EQ(to_hex(script), "0014751e76e8199196d454941c45d1b3a323f1433bd6");
  // The overload that takes a key hash must give the same script as the one that takes the key.
  EXPECT_EQ(p2wpkh_script(hash160(g)), script);
  EXPECT_EQ(segwit_address("bc", 0, ByteView(script).subspan(2)), "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
}

TEST(Bech32, SegwitAddressRefusesBadPrograms) {
  const Bytes p20(20, 1), p32(32, 1), p1(1, 1), p41(41, 1), p21(21, 1);
  // A version 0 program may have 20 or 32 bytes, later versions 2 to 40. The cases sit at those
  // edges: 40 passes and 41 fails, version 16 passes and 17 fails, and 21 bytes fail for version
  // 0.
  EXPECT_NO_THROW(segwit_address("bc", 0, p32));
  EXPECT_NO_THROW(segwit_address("bc", 16, Bytes(40, 1)));
  EXPECT_THROW(segwit_address("bc", 17, p20), std::invalid_argument);
  EXPECT_THROW(segwit_address("bc", -1, p20), std::invalid_argument);
  EXPECT_THROW(segwit_address("bc", 1, p1), std::invalid_argument);
  EXPECT_THROW(segwit_address("bc", 1, p41), std::invalid_argument);
  EXPECT_THROW(segwit_address("bc", 0, p21), std::invalid_argument);
}

TEST(Bech32, ConvertBitsPadding) {
  const Bytes bytes = from_hex("751e76e8199196d454941c45d1b3a323f1433bd6");
  auto five = convert_bits(bytes, 8, 5, true);
  ASSERT_TRUE(five.has_value());
  // 20 bytes are 160 bits, exactly 32 groups of five, so no padding is added and the way back
  // needs none.
  EXPECT_EQ(five->size(), 32u);
  auto back = convert_bits(*five, 5, 8, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
  // Non-zero padding bits, a value above the group size, too much padding.
  EXPECT_FALSE(convert_bits(Bytes{0x1f, 0x1f}, 5, 8, false).has_value());
  // 0x20 is 32 and does not fit in five bits. The case above has ten bits, one byte and two left
  // over, and those two are ones.
  EXPECT_FALSE(convert_bits(Bytes{0x20}, 5, 8, false).has_value());
  // Five bits make no byte, and a whole left-over group is too much padding even when it is zero.
  EXPECT_FALSE(convert_bits(Bytes{0}, 5, 8, false).has_value());
}

TEST(Bech32, EncodeRefusesBadInput) {
  // The human-readable part must not be empty, and it must be lower case, as the next case shows.
  EXPECT_THROW(encode("", {}, Encoding::Bech32), std::invalid_argument);
  EXPECT_THROW(encode("BC", {}, Encoding::Bech32), std::invalid_argument);
  // Data values are five-bit groups, so 31 is the highest and 32 is refused.
  EXPECT_THROW(encode("bc", {32}, Encoding::Bech32), std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin::bech32
