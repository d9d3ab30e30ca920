// What the user reads for each address the wallet refuses: the data file's
// invalid addresses, each decoded by bitcoin/ and worded by the wallet, read
// exactly as the file gives them.
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "wallet_core/paying/address_messages.h"

namespace wallet {
namespace {

TEST(AddressMessages, EveryRefusedVectorReadsAsTheDataFileSays) {
  std::ifstream in(std::string(WALLET_TEST_DATA) + "/addresses_invalid.tsv");
  ASSERT_TRUE(in);
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    const std::string address = line.substr(0, tab1), message = line.substr(tab1 + 1, tab2 - tab1 - 1);
    SCOPED_TRACE(address);
    ++rows;
    try {
      bitcoin::address_to_script(address);
      ADD_FAILURE() << "decoded";
    } catch (const bitcoin::AddressError& e) {
      EXPECT_EQ(address_message(e.fault), message);
    }
  }
  EXPECT_GE(rows, 30);
  EXPECT_EQ(address_message(bitcoin::AddressFault::Invalid), "Dirección no válida");
  EXPECT_EQ(address_message(bitcoin::AddressFault::OtherNetwork),
            "Dirección no válida: es de otra red (testnet o regtest)");
}

}  // namespace
}  // namespace wallet
