// Payments in a row through the session against the real local services:
// the simulated chain (a current node's relay policy, replacement included)
// and the wallet backend, as child processes. The session plans, checks the
// coins against their transactions fetched from the services, signs,
// broadcasts and counts the payment pending, with no refresh in between.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "wallet_core/wallet.h"

namespace {

const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kOutside = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

std::set<std::string> inputs_of(const wallet::Payment& p) {
  std::set<std::string> out;
  for (const wallet::Utxo& c : p.coins) out.insert(c.txid.hex() + ":" + std::to_string(c.vout));
  return out;
}

// The second payment goes out before any refresh: with a large enough change
// it spends that unconfirmed change, otherwise the other coin.
TEST(SessionRoad, TwoPaymentsInARowAreBothAcceptedAndShareNoInput) {
  struct Case {
    const char* why;
    std::int64_t coin_r0, coin_r1, first, second;
    bool second_spends_change;
  };
  const Case cases[] = {
      {"the unconfirmed change is the largest coin", 100'000, 50'000, 30'000, 40'000, true},
      {"the other coin is the largest", 100'000, 90'000, 60'000, 50'000, false},
  };
  const wallet::Account acc{kPhrase};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
    ServiceProcess backend{WALLET_BACKEND_EXE,
                           {"--port", "0", "--upstream", chain.url() + "/api", "--address-ttl-ms", "0"}};
    wallet::Endpoints ep;
    ep.api = backend.url() + "/wallet/api/";
    ep.esplora = chain.url() + "/api";
    service_admin::pay(chain, acc.address(0, 0), c.coin_r0, true);
    service_admin::pay(chain, acc.address(0, 1), c.coin_r1, true);

    wallet::Session session(wallet::http_services(ep));
    const std::string m = kPhrase;
    session.open({wallet::SecureString(m.data(), m.size()), wallet::SecureString()});
    ASSERT_TRUE(session.apply((*session.refresh_task())()));

    auto pay = [&](std::int64_t sats) {
      const std::string btc = wallet::btc(sats);
      std::optional<wallet::PaymentPlan> plan = session.plan_payment({kOutside, btc, false, "2"});
      std::optional<wallet::Payment> p = session.sign_payment((*session.check_task(*plan))());
      session.sent(session.send_task(*p)());  // throws if the chain refuses it
      return *p;
    };
    const wallet::Payment first = pay(c.first);
    const wallet::Payment second = pay(c.second);

    for (const std::string& in : inputs_of(second)) EXPECT_FALSE(inputs_of(first).count(in)) << in;
    EXPECT_EQ(inputs_of(second).count(first.tx.txid.hex() + ":1") == 1, c.second_spends_change);
    EXPECT_EQ(second.change_index, first.change_index + 1) << "each payment its own change address";

    // Both are in the chain's mempool; the next refresh shows them and the
    // state alone counts again.
    const auto mempool = service_admin::get(chain, "/admin/state").at("mempool").get<std::int64_t>();
    EXPECT_EQ(mempool, 2);
    const wallet::Balance pending = session.balance();
    ASSERT_TRUE(session.apply((*session.refresh_task())()));
    EXPECT_EQ(session.spendable(), session.state()->utxos);
    EXPECT_EQ(session.balance(), pending) << "what was counted at once is what the chain says";
    EXPECT_EQ(pending.total, c.coin_r0 + c.coin_r1 - c.first - c.second - first.tx.fee - second.tx.fee);
  }
}

}  // namespace
