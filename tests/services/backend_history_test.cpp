// The backend answers an address's whole history, however many pages its
// upstream splits it into: in order and each transaction once, with the deep
// confirmed part kept so that a busy address is not paged through again,
// within a bound on pages, and waiting out an upstream that limits requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "http_helpers.h"
#include "services/backend/backend.h"

namespace {

using Json = nlohmann::ordered_json;

const char* const kAddr = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";

std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& t : list) out.push_back(t["txid"]);
  return out;
}

// The chain's own listing of address, read page by page.
Json chain_history(const ServiceProcess& chain, const std::string& address) {
  const std::string base = "/api/address/" + address + "/txs";
  Json all = http_get(chain.port(), base).json();
  std::size_t confirmed = 0;
  for (const Json& t : all) confirmed += t["status"]["confirmed"].get<bool>();
  while (confirmed >= 25) {
    const Json page = http_get(chain.port(), base + "/chain/" + all.back()["txid"].get<std::string>()).json();
    for (const Json& t : page) all.push_back(t);
    confirmed = page.size();
  }
  return all;
}

class BackendHistory : public ::testing::Test {
 protected:
  Json report() {
    Answer a = http_post(backend.port(), "/wallet/api/?action=addresses", Json{{"addresses", {kAddr}}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.json()["addresses"][kAddr] : Json();
  }
  std::uint64_t upstream_calls() { return service_admin::requests(chain); }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  // Address answers are not reused: every batch asks the upstream afresh,
  // so what the kept history saves shows.
  ServiceProcess backend{WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", chain.url() + "/api", "--test-hooks", "--address-ttl-ms", "0"}};
};

TEST_F(BackendHistory, AWholeHistoryOnceAndThenCheaply) {
  for (int i = 0; i < 60; ++i) service_admin::pay(chain, kAddr, 1'000 + i, true);
  for (int i = 0; i < 3; ++i) service_admin::pay(chain, kAddr, 2'000 + i, false);
  const std::vector<std::string> expected = ids(chain_history(chain, kAddr));
  ASSERT_EQ(expected.size(), 63u);

  std::uint64_t before = upstream_calls();
  EXPECT_EQ(ids(report()["txs"]), expected);
  // Summary, coins, first answer, and the pages after 25 and 50 confirmed.
  EXPECT_EQ(upstream_calls() - before, 5u);

  // A busy address: a new payment moves every page boundary, yet only the
  // newest part is asked for again.
  service_admin::pay(chain, kAddr, 3'000, true);
  const std::vector<std::string> grown = ids(chain_history(chain, kAddr));
  ASSERT_EQ(grown.size(), 64u);
  before = upstream_calls();
  EXPECT_EQ(ids(report()["txs"]), grown);
  EXPECT_EQ(upstream_calls() - before, 3u);
}

// An upstream answering 429 pauses the backend's calls for its Retry-After
// (upstream_budget.h): the batch asked meanwhile is told when to come back,
// and one asked after that time is answered.
TEST_F(BackendHistory, AnUpstreamLimitingRequestsIsWaitedOut) {
  service_admin::pay(chain, kAddr, 1'000, true);
  const Json plain = report();
  service_admin::post(chain, "/admin/fault", {{"mode", "429"}, {"count", 1}, {"retry_after", 1}});
  httplib::Client cli("127.0.0.1", backend.port());
  auto paused = cli.Post("/wallet/api/?action=addresses", Json{{"addresses", {kAddr}}}.dump(), "application/json");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->status, 503);
  EXPECT_EQ(paused->get_header_value("Retry-After"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(report(), plain);
}

// An upstream whose history never ends: the batch fails after the bound.
TEST(BackendHistoryBound, AnEndlessHistoryFailsTheBatch) {
  httplib::Server upstream;
  std::atomic<int> pages{0};
  const auto page_after = [](int first) {
    Json page = Json::array();
    for (int n = first; n < first + 25; ++n) {
      std::string id = std::to_string(n);
      page.push_back({{"txid", std::string(64 - id.size(), '0') + id}, {"status", {{"confirmed", true}}}});
    }
    return page;
  };
  upstream.Get(R"(/api/address/[^/]+)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"chain_stats": {"tx_count": 1}, "mempool_stats": {"tx_count": 0}})", "application/json");
  });
  upstream.Get(R"(/api/address/[^/]+/utxo)",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
  upstream.Get(R"(/api/address/[^/]+/txs)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page_after(1).dump(), "application/json");
  });
  upstream.Get(R"(/api/address/[^/]+/txs/chain/([0-9]{64}))", [&](const httplib::Request& req, httplib::Response& res) {
    ++pages;
    res.set_content(page_after(std::stoi(req.matches[1].str()) + 1).dump(), "application/json");
  });
  const int port = upstream.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { upstream.listen_after_bind(); });
  while (!upstream.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  services::BackendConfig config;
  config.upstream = "http://127.0.0.1:" + std::to_string(port) + "/api";
  config.max_history_pages = 5;
  {
    // Gone before the upstream stops, with its kept-alive connections.
    const services::Backend backend(config);
    const services::Reply r = backend.addresses(Json{{"addresses", {kAddr}}}.dump(), services::requester_of("192.0.2.1"));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(pages, 4);  // the first answer and four more pages
  }
  upstream.stop();
  serving.join();
}

}  // namespace
