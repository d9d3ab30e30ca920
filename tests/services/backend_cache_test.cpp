// What the wallet backend asks its upstream: a repeated batch answered from
// its cache, identical questions in flight asked once, a new payment shown
// within five seconds all the same, and the "tx" action, which hands on a
// transaction only when it hashes to the txid asked for.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "bitcoin/bytes.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "http_helpers.h"
#include "services/chain_sim/script_address.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// n distinct main-network P2WPKH addresses, the same at every run.
std::vector<std::string> addresses(int n, const std::string& tag) {
  // Addresses differ because each seed is the tag plus an index: "repeat" gives repeat0, repeat1
  // and so on up to repeat19 for n = 20.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const std::string seed = tag + std::to_string(i);
    // The seed's RIPEMD-160 gives the 20 bytes a P2WPKH program needs; no key is derived, so these
    // addresses can be paid but not spent from.
    const auto hash =
        bitcoin::ripemd160(bitcoin::ByteView(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    out.push_back(*services::script_address(bitcoin::p2wpkh_script(hash)));
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so both processes, their counters and the
// backend's cache start afresh and no test sees another's payments.
class BackendCache : public ::testing::Test {
 protected:
  Answer batch(const std::vector<std::string>& list) {
    return http_post(backend.port(), "/wallet/api/?action=addresses", Json{{"addresses", list}}.dump());
  }
  // Takes the backend as an argument because one test asks a second backend that sits in front of
  // its own upstream.
  Answer tx(const std::string& txid, const ServiceProcess& svc) {
    return http_get(svc.port(), "/wallet/api/?action=tx&txid=" + txid);
  }
  // A running total, so tests compare differences. Reading it must not raise it: the first test
  // reads it twice after its batches and expects 20 both times.
  std::uint64_t upstream_calls() { return service_admin::requests(chain); }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  // Must stay declared after chain: members are built in order, and the arguments here need
  // chain's URL.
  ServiceProcess backend{WALLET_BACKEND_EXE, {"--port", "0", "--upstream", chain.url() + "/api", "--test-hooks"}};
};

TEST_F(BackendCache, ARepeatedBatchCostsTheUpstreamNothing) {
  const auto list = addresses(20, "repeat");
  // Mixes the states an address can be in: 0 and 5 get a confirmed payment, 9 an unconfirmed one,
  // and the other 17 none.
  for (int i : {0, 5, 9}) service_admin::pay(chain, list[i], 10'000 + i, i != 9);
  const std::uint64_t before = upstream_calls();
  const Answer first = batch(list);
  ASSERT_EQ(first.status, 200);
  // 20 first answers of history: each holds its address's whole history.
  EXPECT_EQ(upstream_calls() - before, 20u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(batch(list).body, first.body);
  EXPECT_EQ(upstream_calls() - before, 20u) << "ten batches within the reuse window";
}

TEST_F(BackendCache, ANewPaymentShowsWithinFiveSeconds) {
  const auto list = addresses(3, "fresh");
  // Also fills the cache with an unused answer, so the wait below has to outlast that stale entry.
  ASSERT_EQ(batch(list).json()["addresses"][list[1]]["used"], false);
  // Returns the time until seen() holds, or the largest duration after 8 s, so a payment that
  // never shows fails the comparison instead of hanging. The limit lies above 5 s so that a late
  // one still reports its real delay.
  auto wait_for = [&](auto seen) {
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < 8s) {
      if (seen(batch(list).json()["addresses"][list[1]])) return std::chrono::steady_clock::now() - began;
      std::this_thread::sleep_for(100ms);
    }
    return std::chrono::steady_clock::duration::max();
  };
  service_admin::pay(chain, list[1], 5'000, false);  // unconfirmed
  EXPECT_LT(wait_for([](const Json& r) { return r["used"] == true; }), 5s);
  service_admin::mine(chain);
  // The size is checked first, since indexing an empty const array is undefined. The cache may
  // still hold the unconfirmed answer here, so this is a second wait with its own clock.
  EXPECT_LT(
      wait_for([](const Json& r) { return r["utxos"].size() == 1 && r["utxos"][0]["status"]["confirmed"] == true; }),
      5s);
}

// The upstream held: eight wallets asking the same thing wait on one call.
// Its failure reaches them all and is not kept.
TEST_F(BackendCache, IdenticalQuestionsInFlightAreAskedOnce) {
  const auto list = addresses(1, "inflight");
  service_admin::fault(chain, "stall");
  const std::uint64_t before = upstream_calls();
  std::vector<std::future<Answer>> asks;
  // std::launch::async forces real threads; a deferred call would not run until get(), and the
  // eight would never overlap.
  for (int i = 0; i < 8; ++i) asks.push_back(std::async(std::launch::async, [&] { return batch(list); }));
  // Gives up after 2000 waits of 5 ms, about ten seconds, and the assertion then reports how many
  // arrived.
  for (int i = 0; i < 2000 && service_admin::requests(backend) < 8; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(service_admin::requests(backend), 8u);
  // The count shows that the requests reached the backend, not what they did next; this leaves
  // time for a surplus upstream call to appear.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(upstream_calls() - before, 1u);
  service_admin::fault(chain, "none");
  for (auto& a : asks) EXPECT_EQ(a.get().status, 502);
  // A kept failure would answer 502 again with the count still at 1; success and a second call
  // show that the backend asked anew.
  EXPECT_EQ(batch(list).status, 200);
  EXPECT_EQ(upstream_calls() - before, 2u);
}

TEST_F(BackendCache, TxHandsOnTheTransactionOfThatTxid) {
  const std::string txid = service_admin::pay(chain, addresses(1, "tx")[0], 7'000, true);
  const std::string chain_hex = http_get(chain.port(), "/api/tx/" + txid + "/hex").body;
  // Read after the direct fetch of the hex, which is itself a request to the chain and would
  // otherwise be counted.
  const std::uint64_t before = upstream_calls();
  const Answer a = tx(txid, backend);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.content_type, "application/json");
  const std::string hex = a.json()["hex"];
  EXPECT_EQ(hex, chain_hex);
  // Hashes the answer again here, so the test does not rest only on the backend agreeing with the
  // chain's text.
  EXPECT_EQ(bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex))), txid);
  EXPECT_EQ(tx(txid, backend).body, a.body);
  EXPECT_EQ(upstream_calls() - before, 1u) << "a txid's transaction is kept";

  // Well formed but unknown to the chain, hence 404 and not the 400 given to malformed ids below.
  EXPECT_EQ(tx(std::string(64, '0'), backend).status, 404);
  EXPECT_EQ(http_post(backend.port(), "/wallet/api/?action=tx&txid=" + txid, "{}").status, 405);
  std::string upper = txid;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In turn: empty, 63 digits, 65 digits, right length but not hex, upper case, a path climbing
  // out of the tx route, and an encoded slash.
  for (const std::string bad : {std::string(""), txid.substr(1), txid + "0", std::string(64, 'g'), upper,
                                "../../address/" + txid.substr(16), txid.substr(2) + "%2F"}) {
    const Answer refused = tx(bad, backend);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_TRUE(refused.json()["error"].is_string()) << bad;
  }
}

// An upstream that lies: another transaction's hex, text that is not a
// transaction, an error. The backend passes none of it on.
TEST_F(BackendCache, TxRefusesAnUpstreamThatLies) {
  const std::string real = service_admin::pay(chain, addresses(1, "liar")[0], 7'000, true);
  const std::string real_hex = http_get(chain.port(), "/api/tx/" + real + "/hex").body;
  const std::string other = std::string(63, 'a') + "b";
  // Only the first entry is honest, and its trailing newline must be tolerated. The others are a
  // valid transaction under the wrong txid, text that is not hex, a transaction with one byte too
  // many, and a server error.
  const std::map<std::string, std::pair<int, std::string>> answers = {
      {real, {200, real_hex + "\n"}},        {other, {200, real_hex}},
      {std::string(64, 'c'), {200, "zz"}},   {std::string(64, 'd'), {200, real_hex + "00"}},
      {std::string(64, 'e'), {500, "oops"}},
  };
  httplib::Server liar;
  liar.Get(R"(/api/tx/([0-9a-f]{64})/hex)", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = answers.find(req.matches[1]);
    // Reached by the id of 64 f's: a plain "not found" stays 404 at the backend, while the false
    // answers become 502.
    if (it == answers.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "text/plain");
  });
  // Binding before the thread starts makes the port known in time for the backend's command line.
  const int port = liar.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { liar.listen_after_bind(); });
  {
    // The inner scope ends this backend before the upstream it talks to is stopped.
    ServiceProcess fronted(WALLET_BACKEND_EXE,
                           {"--port", "0", "--upstream", "http://127.0.0.1:" + std::to_string(port) + "/api"});
    EXPECT_EQ(tx(real, fronted).json()["hex"], real_hex);
    for (const auto& [txid, _] : answers) {
      if (txid == real) continue;
      const Answer a = tx(txid, fronted);
      EXPECT_EQ(a.status, 502) << txid;
      EXPECT_TRUE(a.json()["error"].is_string()) << txid;
    }
    EXPECT_EQ(tx(std::string(64, 'f'), fronted).status, 404);
  }
  // stop() makes listen_after_bind() return so that join() can finish; destroying a thread still
  // joinable would terminate the test program.
  liar.stop();
  serving.join();
}

}  // namespace
