// Address decoding: the BIP-173 and BIP-350 address vectors, base58check
// addresses of each network, and the fault each kind of mistake is named by.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/base58.h"
#include "bitcoin/bytes.h"

namespace bitcoin {
namespace {

constexpr AddressFault kOtherNetwork = AddressFault::OtherNetwork;

// The fault the data files' messages stand for (the wallet words each fault
// with exactly these texts).
AddressFault fault_named(const std::string& message) {
  static const std::pair<const char*, AddressFault> names[] = {
      {"Dirección no válida", AddressFault::Invalid},
      {"Dirección no válida: contiene caracteres no permitidos", AddressFault::Characters},
      {"Dirección no válida: mezcla mayúsculas y minúsculas", AddressFault::MixedCase},
      {"Dirección no válida: longitud incorrecta", AddressFault::Length},
      {"Dirección no válida: suma de comprobación incorrecta", AddressFault::Checksum},
      {"Dirección no válida: versión desconocida", AddressFault::Version},
      {"Dirección no válida: es de otra red (testnet o regtest)", AddressFault::OtherNetwork},
      {"Dirección no válida: no es una dirección de Bitcoin", AddressFault::NotBitcoin},
  };
  // Compares whole messages, since the first text is also the beginning of the others.
  for (auto [name, fault] : names)
    if (message == name) return fault;
  // An unlisted message throws, so a misspelt row fails the test rather than passing as some
  // fault.
  throw std::runtime_error("unknown message in the data: " + message);
}

// Rows of a tab-separated data file, skipping blank and '#' lines.
std::vector<std::vector<std::string>> read_rows(const std::string& name) {
  std::ifstream in(std::string(WALLET_TEST_DATA) + "/" + name);
  if (!in) throw std::runtime_error("missing " + name);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::size_t start = 0;
    // Cuts at each tab and leaves start after the last one. A line "a", tab, "b" gives two
    // columns, and a trailing tab gives an empty last column.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cols.push_back(line.substr(start, tab - start));
    cols.push_back(line.substr(start));
    rows.push_back(cols);
  }
  return rows;
}

// The fault address_to_script refuses text with, or nothing when it decodes.
std::optional<AddressFault> refusal(std::string_view text) {
  try {
    address_to_script(text);
    return std::nullopt;
  } catch (const AddressError& e) {
    // Also checks, for every refusal in these tests, that the exception carries some text.
    EXPECT_NE(std::string(e.what()), "");
    return e.fault;
  }
}

TEST(Address, ValidVectorsDecodeOrAreRefusedAsAnotherNetwork) {
  const auto rows = read_rows("addresses_valid.tsv");
  // A lower bound on the rows, because the loop would pass without testing anything if the file
  // were empty or cut short.
  ASSERT_GE(rows.size(), 15u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 2u);
    // The second column holds either this marker or the expected script in hex.
    if (row[1] == "otra red") {
      EXPECT_EQ(refusal(row[0]), kOtherNetwork);
    } else {
      EXPECT_EQ(to_hex(address_to_script(row[0])), row[1]);
    }
  }
}

// Every main-network vector's script reads back as the address, lower case;
// scripts that no address pays to have none.
TEST(Address, ScriptsReadBackAsTheirAddress) {
  for (const auto& row : read_rows("addresses_valid.tsv")) {
    if (row[1] == "otra red") continue;
    SCOPED_TRACE(row[0]);
    std::string lower = row[0];
    // Bech32 may be written in capitals and reads back in lower case. Base58 is left alone because
    // its case carries meaning.
    if (lower.rfind("BC1", 0) == 0 || lower.rfind("bc1", 0) == 0)
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Bytes script = address_to_script(row[0]);
    EXPECT_EQ(script_to_address(script), lower);
  }
  const auto none = [](const char* hex) { return script_to_address(from_hex(hex)); };
  EXPECT_EQ(none(""), std::nullopt);
  // 6a is OP_RETURN and 05 pushes the five bytes after it, so the script is data and pays nobody.
  EXPECT_EQ(none("6a0568656c6c6f"), std::nullopt) << "OP_RETURN";
  // 0x14 announces 20 bytes but 18 follow.
  EXPECT_EQ(none("0014"
                 "00112233445566778899aabbccddeeff0011"),
            std::nullopt)
      << "push shorter than said";
  // The push length is right here, 0x18 for 24 bytes, but a version 0 program must have 20 or 32.
  EXPECT_EQ(none("0018"
                 "00112233445566778899aabbccddeeff0011223344556677"),
            std::nullopt)
      << "v0, 24 bytes";
  // Versions 1 to 16 are the opcodes 0x51 to 0x60, so 0x61 would be 17, one past the end.
  EXPECT_EQ(none("6102"
                 "0000"),
            std::nullopt)
      << "no version 17";
  // Begins like a version 1 program with a push of 0x21, or 33 bytes, but 35 bytes follow. A
  // decoder that ignored the two left over would take the public key for a program.
  EXPECT_EQ(none("5121"
                 "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f8179852ae"),
            std::nullopt)
      << "bare multisig";
}

TEST(Address, InvalidVectorsAreRefusedWithTheirMessage) {
  const auto rows = read_rows("addresses_invalid.tsv");
  ASSERT_GE(rows.size(), 30u);
  for (const auto& row : rows) {
    // The third column describes the row and shows up in failure output; at() throws if it is
    // absent.
    SCOPED_TRACE(row[0] + " (" + row.at(2) + ")");
    EXPECT_EQ(refusal(row[0]), fault_named(row[1]));
  }
}

TEST(Address, BothCasesOfAMainNetworkSegwitAddressDecodeAlike) {
  const std::string lower = "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0";
  std::string upper = lower;
  // Raises the prefix too, since bech32 allows all capitals but no mixture of cases.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(address_to_script(upper), address_to_script(lower));
}

TEST(Address, Base58checkVersionsAndLengths) {
  // Builds the version byte followed by hash_size bytes of 0x42, with a valid checksum, so a
  // refusal must come from the version or the length.
  auto with_version = [](std::uint8_t version, std::size_t hash_size) {
    Bytes payload(1 + hash_size, 0x42);
    payload[0] = version;
    return base58check_encode(payload);
  };
  // The same 20 bytes under each version byte.
  EXPECT_EQ(to_hex(address_to_script(with_version(0x00, 20))), "76a914" + to_hex(Bytes(20, 0x42)) + "88ac");
  // 0x05 is the pay-to-script-hash version, hence the OP_HASH160 ... OP_EQUAL script.
  EXPECT_EQ(to_hex(address_to_script(with_version(0x05, 20))), "a914" + to_hex(Bytes(20, 0x42)) + "87");
  // 0x6f and 0xc4 are the test networks' key-hash and script-hash versions, told apart from
  // unknown ones.
  EXPECT_EQ(refusal(with_version(0x6f, 20)), kOtherNetwork);
  EXPECT_EQ(refusal(with_version(0xc4, 20)), kOtherNetwork);
  for (std::uint8_t version : {0x01, 0x30, 0x32, 0x80, 0xff}) {
    SCOPED_TRACE(static_cast<int>(version));
    EXPECT_EQ(refusal(with_version(version, 20)), AddressFault::Version);
  }
  // Lengths around the required 20, and 0, where the payload is the version byte alone.
  for (std::size_t size : {0u, 19u, 21u, 32u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(refusal(with_version(0x00, size)), AddressFault::Length);
  }
}

TEST(Address, ShapesThatAreNoAddressAtAll) {
  EXPECT_EQ(refusal(""), AddressFault::Invalid);
  // One character over bech32's limit of 90. The next case also has 91, 3 + 88, but with a
  // main-network prefix.
  EXPECT_EQ(refusal(std::string(91, 'q')), AddressFault::Length);
  EXPECT_EQ(refusal("bc1" + std::string(88, 'q')), AddressFault::Length);
  EXPECT_EQ(refusal("hola mundo"), AddressFault::Characters);
  // The explicit length of 9 keeps the NUL inside the string; without it the text would end at
  // "bc1q".
  EXPECT_EQ(refusal(std::string("bc1q\0w508", 9)), AddressFault::Characters);
  EXPECT_EQ(refusal("0x52908400098527886E0F7030069857D2E4169EE7"), AddressFault::Characters);
  // Without a human-readable part it is no bech32 text; as base58 its
  // checksum fails.
  EXPECT_EQ(refusal("1qzzfhee"), AddressFault::Checksum);
}

TEST(Base58, DecodingInvertsEncodingWithLeadingZeros) {
  // Base58 writes a leading zero byte as '1', so {0, 0, 1} becomes "112". Losing those zeros would
  // shorten the decoded bytes, which the all-zero and zero-led cases would show.
  const std::vector<Bytes> cases = {{},           {0},          {0, 0, 1},
                                    {0xff, 0xfe}, Bytes(25, 0), from_hex("0062e907b15cbf27d5425399ebf6f0fb50ebb88f18")};
  for (const Bytes& b : cases) {
    SCOPED_TRACE(to_hex(b));
    EXPECT_EQ(base58_decode(base58_encode(b)), b);
    EXPECT_EQ(base58check_decode(base58check_encode(b)), b);
  }
  // The base58 alphabet leaves out 0 and capital I, which are easily confused with other
  // characters.
  EXPECT_FALSE(base58_decode("abc0").has_value());
  EXPECT_FALSE(base58_decode("abcI").has_value());
  // The last character differs from that of a valid address, so the checksum fails.
  EXPECT_FALSE(base58check_decode("1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb").has_value());
  // Decodes to three zero bytes, fewer than the four a checksum takes.
  EXPECT_FALSE(base58check_decode("111").has_value());
}

TEST(Address, ErrorIsAnInvalidArgument) {
  // Naming the base class checks that code catching std::invalid_argument also catches this
  // refusal.
  EXPECT_THROW(address_to_script("tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7"),
               std::invalid_argument);
}

}  // namespace
}  // namespace bitcoin
