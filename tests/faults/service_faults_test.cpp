// The services failing under a running wallet: the backend killed in the
// middle of a sync, and the simulated chain restarted empty. Both run as real
// child processes on free ports; the wallet side uses only wallet_core's
// public functions.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "wallet_core/wallet.h"

namespace {

const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kOutside = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

class ServiceFaults : public ::testing::Test {
 protected:
  // The chain changes under the wallet from one call to the next here, so the
  // backend reuses no address answer (its reuse window is tested on its own).
  void start_backend() {
    backend = std::make_unique<ServiceProcess>(
        WALLET_BACKEND_EXE, std::vector<std::string>{"--port", "0", "--upstream", chain->url() + "/api", "--test-hooks",
                                                     "--address-ttl-ms", "0"});
    ep.api = backend->url() + "/wallet/api/";
    ep.esplora = chain->url() + "/api";
  }

  // Waits until the service has taken at least n requests on its public paths.
  void wait_for_requests(const ServiceProcess& svc, std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service_admin::requests(svc) < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the request never arrived";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::unique_ptr<ServiceProcess> chain =
      std::make_unique<ServiceProcess>(CHAIN_SIM_EXE, std::vector<std::string>{"--port", "0"});
  std::unique_ptr<ServiceProcess> backend;
  wallet::Endpoints ep;
  const wallet::Account acc{kPhrase};
};

TEST_F(ServiceFaults, BackendKilledDuringASyncFallsBackToTheSameState) {
  start_backend();
  // Used addresses across three batches of the receive chain and one change
  // address: a sync of several requests.
  for (std::uint32_t i : {0u, 7u, 19u, 30u, 45u}) service_admin::pay(*chain, acc.address(0, i), 10'000 + i, true);
  service_admin::pay(*chain, acc.address(1, 2), 4'000, false);
  const wallet::WalletState reference = wallet::sync(acc, ep);
  ASSERT_EQ(reference.next, (std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 46}, {wallet::CHANGE, 3}}));
  const std::uint64_t before = service_admin::requests(*backend);

  // Hold the sync's first request inside the backend (its stall switch), so
  // that the request is in flight when the backend dies.
  service_admin::fault(*backend, "stall");
  auto running = std::async(std::launch::async, [&] { return wallet::sync(acc, ep); });
  wait_for_requests(*backend, before + 1);
  backend->kill_now();

  const wallet::WalletState after = running.get();
  EXPECT_EQ(after, reference);
  // And with the backend simply gone from the start.
  EXPECT_EQ(wallet::sync(acc, ep), reference);
}

TEST_F(ServiceFaults, ChainRestartedGivesAFreshChainAndCleanErrors) {
  start_backend();
  service_admin::pay(*chain, acc.address(0, 0), 100'000, true);
  const wallet::WalletState funded = wallet::sync(acc, ep);
  ASSERT_EQ(funded.utxos.size(), 1u);
  const wallet::BuiltTx tx = wallet::build_tx(acc, funded.utxos, kOutside, 50'000, 2.0, acc.address(1, 0));

  // The chain goes away: the backend cannot reach its upstream and the
  // explorer is down too, so the sync fails as a whole with a network error.
  const int port = chain->port();
  EXPECT_EQ(chain->stop(), 0);
  EXPECT_THROW(wallet::sync(acc, ep), wallet::NetworkError);
  EXPECT_THROW(wallet::fees(ep), wallet::NetworkError);

  // Back on the same port, empty: the wallet sees a chain without its coins.
  chain = std::make_unique<ServiceProcess>(CHAIN_SIM_EXE, std::vector<std::string>{"--port", std::to_string(port)});
  const wallet::WalletState fresh = wallet::sync(acc, ep);
  wallet::WalletState empty;
  empty.addrs = fresh.addrs;
  EXPECT_EQ(fresh, empty);
  EXPECT_EQ(fresh.addrs.size(), 40u);

  // A payment built on the old chain's coins is refused with the chain's
  // reason, passed on by the backend and quoted in the message the user
  // reads.
  try {
    wallet::broadcast(tx.hex, ep);
    FAIL() << "a payment from coins of the old chain was accepted";
  } catch (const wallet::ValueError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind(
            "El servicio rechazó la transacción. Motivo indicado por el servicio: «bad-txns-inputs-missingorspent", 0),
        0u)
        << e.what();
  }
}

}  // namespace
