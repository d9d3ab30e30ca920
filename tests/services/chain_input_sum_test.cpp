// The simulated chain adds up the coins a transaction spends in 64-bit
// integers; coins of up to 21 million BTC each could take that sum past the
// range. Such a total is refused before any arithmetic overflows. Only a
// premine can hold such coins: the faucet never pays out that much.
#include <gtest/gtest.h>

#include "bitcoin/transaction.h"
#include "services/chain_sim/chain.h"

namespace services {
namespace {

TEST(ChainInputSum, InputsBeyondAllTheMoneyAreRefused) {
  const bitcoin::Bytes script = {0x00, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  Chain chain(1'700'000'000, {}, std::vector<bitcoin::TxOut>(5, bitcoin::TxOut{MAX_MONEY, script}));
  const std::string premine = chain.blocks()[1].txids.at(0);
  bitcoin::Transaction tx;
  for (std::uint32_t i = 0; i < 5; ++i) {
    bitcoin::TxIn in;
    in.prevout.hash = bitcoin::txid_from_hex(premine);
    in.prevout.n = i;
    in.witness = {{0x01}, {0x02}};
    tx.inputs.push_back(in);
  }
  tx.outputs.push_back({1000, script});
  try {
    chain.submit(bitcoin::to_hex(bitcoin::serialize(tx)));
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    EXPECT_STREQ(e.what(), "bad-txns-inputvalues-outofrange");
  }
}

}  // namespace
}  // namespace services
