// The cache of checked previous transactions holds what it fetched within
// its bounds, the least recently used given up first, and the transactions
// the wallet signed itself for its whole life; nothing a service sends makes
// it grow past them.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "funding_tx.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/prev_tx.h"

namespace {

const std::string PAYEE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

// Transactions by txid, and how often each was fetched.
struct Source {
  std::map<std::string, bitcoin::Transaction> txs;
  std::map<std::string, int> fetched;
  std::string add(bitcoin::Transaction tx) {
    const std::string id = bitcoin::txid(tx);
    txs[id] = std::move(tx);
    return id;
  }
  wallet::PrevTxCache::Fetch fetch() {
    return [this](const std::string& id) {
      ++fetched[id];
      return txs.at(id);
    };
  }
};

TEST(PrevTxCache, KeepsTheMostRecentlyUsedWithinItsCount) {
  Source src;
  std::string id[5];
  for (int i = 0; i < 5; ++i) id[i] = src.add(test_tx::funding(PAYEE, 1000 + i, static_cast<std::uint8_t>(i)));
  wallet::PrevTxCache cache(3);
  for (int i : {0, 1, 2}) cache.get(id[i], src.fetch());
  cache.get(id[0], src.fetch());  // a hit: 0 is now the most recent
  EXPECT_EQ(src.fetched[id[0]], 1);
  cache.get(id[3], src.fetch());  // 1, the least recently used, goes
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find(id[1]), nullptr);
  EXPECT_NE(cache.find(id[0]), nullptr);
  cache.get(id[1], src.fetch());
  EXPECT_EQ(src.fetched[id[1]], 2) << "fetched again once given up";

  // One the wallet signed stays, and takes no fetched one's place.
  const bitcoin::Transaction own = test_tx::funding(PAYEE, 7, 0x77);
  cache.put(own);
  for (int i : {2, 3, 4}) cache.get(id[i], src.fetch());
  EXPECT_NE(cache.find(bitcoin::txid(own)), nullptr);
  EXPECT_EQ(cache.size(), 4u);
}

TEST(PrevTxCache, HoldsNoMoreBytesThanItsBound) {
  Source src;
  wallet::PrevTxCache cache(100, 256u << 10);
  // 100 KiB of witness each: two fit, a third pushes the oldest out.
  std::string id[4];
  for (int i = 0; i < 4; ++i) {
    bitcoin::Transaction tx = test_tx::funding(PAYEE, 1000, static_cast<std::uint8_t>(i));
    tx.inputs[0].witness.push_back(bitcoin::Bytes(100u << 10, 0x55));
    id[i] = src.add(std::move(tx));
    cache.get(id[i], src.fetch());
    EXPECT_LE(cache.bytes(), 256u << 10);
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(id[0]), nullptr);
  EXPECT_NE(cache.find(id[3]), nullptr);
  // Larger than the whole bound: handed over, never kept.
  bitcoin::Transaction big = test_tx::funding(PAYEE, 1000, 0x99);
  big.inputs[0].witness.push_back(bitcoin::Bytes(300u << 10, 0x55));
  const std::string big_id = src.add(std::move(big));
  EXPECT_NE(cache.get(big_id, src.fetch()), nullptr);
  EXPECT_EQ(cache.find(big_id), nullptr);
  EXPECT_NE(cache.find(id[3]), nullptr);
  // What does not hash to its id is never kept.
  src.txs[id[0]] = src.txs.at(id[1]);
  EXPECT_THROW(cache.get(id[0], src.fetch()), wallet::ValueError);
  EXPECT_EQ(cache.find(id[0]), nullptr);
}

}  // namespace
