// A busy address read whole through real processes: 60 confirmed and 3
// unconfirmed payments, with a block mined (holding one more payment and
// confirming the three) between two page reads, reach the wallet complete and
// in order, through the backend and through the explorer fallback alike; and
// an explorer that limits requests is waited for.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "wallet_core/fake_services.h"
#include "wallet_core/wallet.h"

namespace {

const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Stands between a client and the chain, passing every GET through; before
// the first request for a page of confirmed transactions it runs a hook once.
class PageProxy {
 public:
  PageProxy(int chain_port, std::function<void()> hook) : hook_(std::move(hook)) {
    server_.Get(".*", [this, chain_port](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("/txs/chain/") != std::string::npos) std::call_once(once_, hook_);
      httplib::Client cli("127.0.0.1", chain_port);
      auto up = cli.Get(req.path);
      if (!up) {
        res.status = 502;
        return;
      }
      res.status = up->status;
      if (up->has_header("Retry-After")) res.set_header("Retry-After", up->get_header_value("Retry-After"));
      res.set_content(up->body, up->get_header_value("Content-Type"));
    });
    port_ = fake::bind_deep(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageProxy() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::function<void()> hook_;
  std::once_flag once_;
  int port_ = 0;
  std::thread thread_;
};

TEST(PagedHistory, SixtyThreePaymentsReachTheWalletWholeAndInOrder) {
  const wallet::Account acc(kPhrase);
  const std::string r0 = acc.address(0, 0);
  for (const bool via_backend : {true, false}) {
    SCOPED_TRACE(via_backend ? "through the backend" : "through the explorer fallback");
    ServiceProcess chain(CHAIN_SIM_EXE, {"--port", "0"});
    std::vector<std::string> expected;  // newest first
    for (int i = 0; i < 60; ++i) expected.insert(expected.begin(), service_admin::pay(chain, r0, 10'000 + i, true));
    for (int i = 0; i < 3; ++i) expected.insert(expected.begin(), service_admin::pay(chain, r0, 20'000 + i, false));
    std::atomic<bool> mined{false};
    PageProxy proxy(chain.port(), [&] {
      service_admin::pay(chain, r0, 30'000, true);  // a newer payment in a block of its own
      service_admin::mine(chain);                   // and the three unconfirmed ones confirmed
      mined = true;
    });
    std::unique_ptr<ServiceProcess> backend;
    const fake::ClosedPort down;  // the service not used
    wallet::Endpoints ep;
    if (via_backend) {
      backend = std::make_unique<ServiceProcess>(
          WALLET_BACKEND_EXE, std::vector<std::string>{"--port", "0", "--upstream", proxy.url() + "/api"});
      ep.api = backend->url() + "/wallet/api/";
      ep.esplora = down.url("/api");
    } else {
      ep.api = down.url("/wallet/api/");
      ep.esplora = proxy.url() + "/api";
    }

    const wallet::WalletState st = wallet::sync(acc, ep);
    EXPECT_TRUE(mined) << "no page after the first was read";
    std::vector<std::string> listed;
    for (const auto& e : st.txs) listed.push_back(e.txid.hex());
    // Exactly what the first answer's view held: the three still unconfirmed
    // as read, then the sixty by block, newest first.
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(st.next.at(wallet::RECEIVE), 1u);
  }
}

TEST(PagedHistory, AnExplorerLimitingRequestsIsWaitedFor) {
  const wallet::Account acc(kPhrase);
  ServiceProcess chain(CHAIN_SIM_EXE, {"--port", "0"});
  const std::string txid = service_admin::pay(chain, acc.address(0, 0), 10'000, true);
  const fake::ClosedPort backend_down;
  wallet::Endpoints ep;
  ep.api = backend_down.url("/wallet/api/");
  ep.esplora = chain.url() + "/api";
  service_admin::post(chain, "/admin/fault", {{"mode", "429"}, {"count", 3}, {"retry_after", 1}});
  const std::uint64_t before = service_admin::requests(chain);
  const wallet::WalletState st = wallet::sync(acc, ep);
  ASSERT_EQ(st.txs.size(), 1u);
  EXPECT_EQ(st.txs[0].txid.hex(), txid);
  // 120 summaries (a fresh scan asks three batches of each chain at once),
  // coins and history of the used one, and the three refused.
  EXPECT_EQ(service_admin::requests(chain) - before, 120u + 2 + 3);

  // Asked to wait for longer than the wallet ever does: the refresh fails
  // saying so, at once.
  service_admin::post(chain, "/admin/fault", {{"mode", "429"}, {"count", 1000}, {"retry_after", 3600}});
  try {
    wallet::sync(acc, ep);
    ADD_FAILURE() << "no failure";
  } catch (const wallet::RateLimited& e) {
    EXPECT_NE(std::string(e.what()).find("está limitando las peticiones"), std::string::npos) << e.what();
  }
}

}  // namespace
