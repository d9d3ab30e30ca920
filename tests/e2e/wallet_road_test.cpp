// The whole road through real processes: the simulated chain and the wallet
// backend run as children on free ports; the wallet side uses only the public
// functions of wallet_core. Funding, mining and fault switching go through
// the services' loopback admin interfaces.
#include <gtest/gtest.h>

#include <httplib.h>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "txid_text.h"
#include "wallet_core/wallet.h"

namespace {

const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// An address outside the wallet (BIP-173's example).
const char* const kOutside = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

class WalletRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ep.api = backend->url() + "/wallet/api/";
    ep.esplora = chain.url() + "/api";
  }

  std::string pay(const std::string& address, std::int64_t value, bool confirmed) {
    return service_admin::pay(chain, address, value, confirmed);
  }
  wallet::Json mine() { return service_admin::mine(chain); }
  void backend_fault(const std::string& mode) { service_admin::fault(*backend, mode); }

  // What the chain itself answers to a raw transaction.
  std::pair<int, std::string> post_to_chain(const std::string& hex) {
    httplib::Client cli("127.0.0.1", chain.port());
    auto res = cli.Post("/api/tx", hex, "text/plain");
    if (!res) throw std::runtime_error("chain: no answer");
    return {res->status, res->body};
  }

  std::int64_t balance(const wallet::WalletState& st) {
    std::int64_t sum = 0;
    for (const auto& u : st.utxos) sum += u.value;
    return sum;
  }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  std::unique_ptr<ServiceProcess> backend = std::make_unique<ServiceProcess>(
      WALLET_BACKEND_EXE, std::vector<std::string>{"--port", "0", "--upstream", chain.url() + "/api", "--test-hooks"});
  wallet::Endpoints ep;
  const wallet::Account acc{kPhrase};
};

TEST_F(WalletRoad, FundSyncPayMineAndSyncAgain) {
  const std::string r0 = acc.address(0, 0), r3 = acc.address(0, 3), c1 = acc.address(1, 1);
  const wallet::Txid fund_r0 = as_txid(pay(r0, 100'000, true));
  const wallet::Txid fund_c1 = as_txid(pay(c1, 20'000, true));
  const wallet::Txid fund_r3 = as_txid(pay(r3, 50'000, false));

  wallet::WalletState st = wallet::sync(acc, ep);
  EXPECT_EQ(st.next, (std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 4}, {wallet::CHANGE, 2}}));
  EXPECT_EQ(st.addrs.size(), 80u);  // two batches of 20 on each chain
  EXPECT_EQ(st.addrs.at(r3), std::make_pair(wallet::RECEIVE, 3u));
  EXPECT_EQ(st.utxos, (std::vector<wallet::Utxo>{{fund_r0, 0, 100'000, wallet::RECEIVE, 0, true},
                                                 {fund_r3, 0, 50'000, wallet::RECEIVE, 3, false},
                                                 {fund_c1, 0, 20'000, wallet::CHANGE, 1, true}}));
  EXPECT_EQ(balance(st), 170'000);
  ASSERT_EQ(st.txs.size(), 3u);
  EXPECT_EQ(st.txs[0], (wallet::HistoryEntry{fund_r3, 50'000, false, std::nullopt}));
  // Confirmed ones newest first: c1's funding was mined after r0's.
  EXPECT_EQ(st.txs[1].txid, fund_c1);
  EXPECT_EQ(st.txs[1].delta, 20'000);
  EXPECT_EQ(st.txs[2].txid, fund_r0);
  ASSERT_TRUE(st.txs[1].time && st.txs[2].time);
  EXPECT_GT(*st.txs[1].time, *st.txs[2].time);

  EXPECT_EQ(wallet::fees(ep), (wallet::Json{{"fast", 20}, {"normal", 10}, {"slow", 5}, {"economy", 2}}));

  // Pay 120 000 sat out: the two largest coins are needed.
  const std::string change_addr = acc.address(1, st.next[wallet::CHANGE]);
  wallet::BuiltTx built = wallet::build_tx(acc, st.utxos, kOutside, 120'000, 10.0, change_addr);
  ASSERT_GT(built.change, 0);
  EXPECT_EQ(wallet::broadcast(built.hex, ep), built.txid.hex());

  // Another payment from the same coins while the first waits in the mempool,
  // at the same rate: a node lets a payment be replaced only by one paying a
  // higher rate and more fee in all.
  wallet::BuiltTx rival = wallet::build_tx(acc, st.utxos, kOutside, 110'000, 10.0, change_addr);
  try {
    wallet::broadcast(rival.hex, ep);
    FAIL() << "double spend accepted";
  } catch (const wallet::ValueError& e) {
    auto [status, reason] = post_to_chain(rival.hex);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(e.what(), wallet::refusal_message(reason)) << "the chain's words, quoted";
    EXPECT_EQ(reason.rfind("insufficient fee, rejecting replacement " + rival.txid.hex(), 0), 0u) << reason;
  }

  const wallet::Json block = mine();
  wallet::WalletState after = wallet::sync(acc, ep);
  EXPECT_EQ(after.next, (std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 4}, {wallet::CHANGE, 3}}));
  // Left: the change coin at change index 2 and the untouched change index 1.
  EXPECT_EQ(after.utxos, (std::vector<wallet::Utxo>{{fund_c1, 0, 20'000, wallet::CHANGE, 1, true},
                                                    {built.txid, 1, built.change, wallet::CHANGE, 2, true}}));
  EXPECT_EQ(balance(after), 170'000 - 120'000 - built.fee);
  ASSERT_EQ(after.txs.size(), 4u);
  EXPECT_EQ(after.txs[0], (wallet::HistoryEntry{built.txid, -(120'000 + built.fee), true,
                                                block["time"].get<std::int64_t>(), built.fee}));
  EXPECT_EQ(after.txs[1].txid, fund_r3);
  EXPECT_TRUE(after.txs[1].confirmed);

  // Spending the same coins once they are in a block.
  try {
    wallet::broadcast(rival.hex, ep);
    FAIL() << "spent coins accepted";
  } catch (const wallet::ValueError& e) {
    auto [status, reason] = post_to_chain(rival.hex);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(e.what(), wallet::refusal_message(reason)) << "the chain's words, quoted";
    EXPECT_EQ(reason.rfind("bad-txns-inputs-missingorspent", 0), 0u) << reason;
  }
}

TEST_F(WalletRoad, SyncFallsBackToTheExplorerWhenTheBackendFails) {
  pay(acc.address(0, 0), 100'000, true);
  pay(acc.address(0, 7), 30'000, false);
  pay(acc.address(1, 0), 5'000, true);
  const wallet::WalletState reference = wallet::sync(acc, ep);
  ASSERT_EQ(reference.utxos.size(), 3u);
  const wallet::Json reference_fees = wallet::fees(ep);

  wallet::Endpoints impatient = ep;
  impatient.timeout = std::chrono::seconds(2);
  for (const char* mode : {"500", "garbage", "stall"}) {
    SCOPED_TRACE(mode);
    backend_fault(mode);
    EXPECT_EQ(wallet::sync(acc, impatient), reference);
    EXPECT_EQ(wallet::fees(impatient), reference_fees);
  }
  backend_fault("none");
  EXPECT_EQ(wallet::sync(acc, ep), reference);

  backend->kill_now();
  EXPECT_EQ(wallet::sync(acc, ep), reference);
  EXPECT_EQ(wallet::fees(ep), reference_fees);
}

TEST_F(WalletRoad, ServicesStopCleanlyOnSigterm) {
  // A request left stalled must not hold the backend up.
  backend_fault("stall");
  wallet::Endpoints impatient = ep;
  impatient.timeout = std::chrono::seconds(1);
  EXPECT_NO_THROW(wallet::fees(impatient));  // the explorer answers
  EXPECT_EQ(backend->stop(), 0);
  EXPECT_EQ(chain.stop(), 0);
}

}  // namespace
