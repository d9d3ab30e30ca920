// The backend asks its upstream for a batch's addresses side by side, within
// its bound per batch and its bound in all (the kept-alive connections), so
// that a batch costs a few upstream round trips rather than a few per address.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <httplib.h>

#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "services/backend/backend.h"
#include "services/chain_sim/script_address.h"
#include "services/chain_sim/chain_server.h"

namespace {

using Json = nlohmann::ordered_json;

// Every batch in these tests comes from this one requester, whose address lies in a range reserved
// for documentation.
const services::Requester kWallet = services::requester_of("192.0.2.1");

std::vector<std::string> addresses(int n, const std::string& tag) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const std::string seed = tag + std::to_string(i);
    // Hashing the tag and index gives a repeatable 20-byte program without any key. Different tags
    // keep parallel batches apart: "together 0" and "together 1" share no address.
    const auto hash =
        bitcoin::ripemd160(bitcoin::ByteView(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    out.push_back(*services::script_address(bitcoin::p2wpkh_script(hash)));
  }
  return out;
}

// An upstream where every address is used once (an input of a transaction
// that pays elsewhere), each answer taking 40 ms; it records the most calls it
// had at once.
class SlowUpstream {
 public:
  SlowUpstream() {
    // The pool is larger than either connection bound used below (64 and 8), so the peak measured
    // is the backend's limit and not this server's.
    server_.new_task_queue = [] { return new httplib::ThreadPool(128); };
    const auto slow = [this](const std::string& body) {
      // The handler keeps its own copy of the body, because the argument is a temporary that is
      // gone once the route is registered.
      return [this, body](const httplib::Request&, httplib::Response& res) {
        const int n = ++now_;
        // Raises the peak only if this call's count is higher. With a peak of 3 and a count of 5
        // it swaps in 5; if another thread stored 6 first, the failed swap reloads m as 6 and the
        // loop ends.
        for (int m = most_; n > m && !most_.compare_exchange_weak(m, n);) {}
        ++calls_;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --now_;
        res.set_content(body, "application/json");
      };
    };
    const std::string tx = std::string(R"({"txid": ")") + std::string(64, 'a') + R"(", "vin": [{"txid": ")" +
                           std::string(64, 'b') +
                           R"(", "vout": 0, "is_coinbase": false}], "vout": [{"scriptpubkey": ")" + "0014" +
                           std::string(40, '0') + R"(", "value": 1000}], "status": {"confirmed": true}})";
    // The pattern admits no slash after the address, so this route does not swallow the /utxo and
    // /txs requests.
    server_.Get(R"(/api/address/[^/]+)", slow(R"({"chain_stats": {"tx_count": 1}, "mempool_stats": {"tx_count": 0}})"));
    server_.Get(R"(/api/address/[^/]+/utxo)", slow("[]"));
    server_.Get(R"(/api/address/[^/]+/txs)", slow("[" + tx + "]"));
    port_ = services::bind_deep(server_, "127.0.0.1", 0);
    // Listening blocks until the server is stopped, hence the thread; the destructor must call
    // stop before join or it would wait forever.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SlowUpstream() {
    server_.stop();
    thread_.join();
  }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  int most() const { return most_; }
  int calls() const { return calls_; }

 private:
  httplib::Server server_;
  std::atomic<int> now_{0}, most_{0}, calls_{0};
  int port_ = 0;
  std::thread thread_;
};

TEST(BackendParallel, ABatchIsAskedSideBySideWithinItsBound) {
  SlowUpstream upstream;
  {
    services::BackendConfig config;
    config.upstream = upstream.root();
    config.workers = 24;
    // Well above the 24 workers, so the bound per batch is the one under test. Thirty addresses
    // exceed it: they need at least two rounds of 40 ms, against 1.2 seconds one by one.
    config.upstream_connections = 64;
    config.limits.rate = 0;  // no pace: an upstream of the operator's own
    const services::Backend backend(config);
    const auto list = addresses(30, "side by side");
    const services::Reply r = backend.addresses(Json{{"addresses", list}}.dump(), kWallet);
    ASSERT_EQ(r.status, 200);
    for (const auto& a : list) {
      EXPECT_EQ(r.body()["addresses"][a]["txs"].size(), 1u);
      EXPECT_EQ(r.body()["addresses"][a]["utxos"], Json::array()) << "it pays elsewhere";
    }
    // Each address gets one call yet its report holds a transaction, so that call must be the one
    // for /txs. The empty coin list is then derived from the history, without asking /utxo.
    EXPECT_EQ(upstream.calls(), 30) << "one first answer each, a whole history";
    EXPECT_LE(upstream.most(), 24);
    // Slightly under the bound of 24, to leave room for threads that start late.
    EXPECT_GE(upstream.most(), 20) << "the first answers were not asked side by side";
  }
}

TEST(BackendParallel, BatchesTogetherStayWithinTheConnectionsInAll) {
  SlowUpstream upstream;
  {
    services::BackendConfig config;
    config.upstream = upstream.root();
    config.workers = 24;
    // Here the total is the tighter bound: three batches of 20 could have up to 60 calls open
    // between them, but only 8 may run at once.
    config.upstream_connections = 8;
    config.limits.rate = 0;
    const services::Backend backend(config);
    std::vector<std::future<services::Reply>> batches;
    for (int b = 0; b < 3; ++b)
      batches.push_back(std::async(std::launch::async, [&backend, b] {
        return backend.addresses(Json{{"addresses", addresses(20, "together " + std::to_string(b))}}.dump(), kWallet);
      }));
    // Waiting for every batch first means the peak read below covers all 60 addresses.
    for (auto& f : batches) EXPECT_EQ(f.get().status, 200);
    EXPECT_LE(upstream.most(), 8);
  }
}

}  // namespace
