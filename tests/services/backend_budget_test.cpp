// The wallet backend protecting its upstream, over HTTP against real
// upstreams on loopback (the simulated chain, or a small explorer stand-in
// here that can answer 429): each client's allowance of lookups (429 with
// Retry-After past it, cached answers still served), a trusted proxy naming
// the client, the global pace of upstream calls with an honest wallet served
// through a flood, and an upstream's 429 honoured instead of asked again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <httplib.h>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "fresh_addresses.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;

const char* const kAddresses = "/wallet/api/?action=addresses";

std::optional<RawResponse> batch(int port, const char* source, std::uint32_t tag, std::uint32_t first, std::uint32_t n,
                                 const std::string& forwarded_for = "") {
  std::string request = raw_post(kAddresses, fresh_batch(tag, first, n));
  if (!forwarded_for.empty()) request.insert(request.find("\r\n") + 2, "X-Forwarded-For: " + forwarded_for + "\r\n");
  return ask(port, request, source, 30s);
}

int status_of(const std::optional<RawResponse>& r) { return r ? r->status : 0; }

class BackendBudget : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra) {
    std::vector<std::string> args{"--port", "0", "--upstream", chain.url() + "/api", "--address-ttl-ms", "3000"};
    args.insert(args.end(), extra.begin(), extra.end());
    backend = std::make_unique<ServiceProcess>(WALLET_BACKEND_EXE, args);
  }
  std::uint64_t upstream_calls() { return service_admin::requests(chain); }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  std::unique_ptr<ServiceProcess> backend;
};

TEST_F(BackendBudget, EachClientHasItsOwnAllowance) {
  start({"--client-lookups", "120", "--client-lookups-per-s", "1", "--upstream-rate", "0"});
  const int port = backend->port();
  const std::uint64_t before = upstream_calls();

  EXPECT_EQ(status_of(batch(port, "127.0.0.2", 1, 0, 100)), 200);
  EXPECT_EQ(upstream_calls(), before + 100);  // one lookup per unused address

  auto refused = batch(port, "127.0.0.2", 1, 100, 100);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_GE(std::stoi(refused->headers["retry-after"]), 60);  // 80 lookups at one a second
  EXPECT_TRUE(nlohmann::json::parse(refused->body)["error"].is_string());
  EXPECT_EQ(upstream_calls(), before + 100);  // refused before any lookup

  // The same batch again comes from the cache: no allowance needed.
  EXPECT_EQ(status_of(batch(port, "127.0.0.2", 1, 0, 100)), 200);
  EXPECT_EQ(upstream_calls(), before + 100);

  // Another client, another allowance.
  EXPECT_EQ(status_of(batch(port, "127.0.0.3", 2, 0, 100)), 200);
  EXPECT_EQ(upstream_calls(), before + 200);
}

// A trusted proxy names each request's client in X-Forwarded-For, in any of
// the forms proxies write it; the allowance charged is that client's. A
// request whose client cannot be read is refused before any lookup, and never
// charged to the proxy.
TEST_F(BackendBudget, ATrustedProxyNamesTheClientInEveryForm) {
  start({"--client-lookups", "120", "--client-lookups-per-s", "1", "--upstream-rate", "0", "--trusted-proxy",
         "127.0.0.5"});
  const int port = backend->port();
  // Two forms naming one client: the second batch finds the allowance the
  // first one spent.
  const struct {
    const char* first;
    const char* same_client;
  } named[] = {
      {"203.0.113.1", "203.0.113.1"},
      {"203.0.113.2:5555", "203.0.113.2:6666"},
      {"198.51.100.7, 203.0.113.3", "203.0.113.3:80"},
      {"[2001:db8:1:2::1]:443", "2001:db8:1:2::99"},  // one IPv6 /64
      {"[2001:db8:1:3::1]", "::1, [2001:db8:1:3:ffff::]:1"},
  };
  std::uint32_t tag = 1;
  for (const auto& n : named) {
    SCOPED_TRACE(n.first);
    EXPECT_EQ(status_of(batch(port, "127.0.0.5", tag, 0, 100, n.first)), 200);
    EXPECT_EQ(status_of(batch(port, "127.0.0.5", tag, 100, 100, n.same_client)), 429);
    ++tag;
  }

  const std::uint64_t before = upstream_calls();
  for (const char* unreadable : {"unknown", "203.0.113.9:99999", "[203.0.113.9]:80", "203.0.113.9, _hidden"}) {
    auto refused = batch(port, "127.0.0.5", tag++, 0, 100, unreadable);
    ASSERT_TRUE(refused) << unreadable;
    EXPECT_EQ(refused->status, 400) << unreadable;
  }
  // No header at all: the proxy has not said whose request it is.
  EXPECT_EQ(status_of(ask(port, raw_post(kAddresses, fresh_batch(tag++, 0, 100)), "127.0.0.5")), 400);
  EXPECT_EQ(upstream_calls(), before);
  // The proxy paid for none of it: a new client behind it has a whole allowance.
  EXPECT_EQ(status_of(batch(port, "127.0.0.5", tag++, 0, 100, "203.0.113.200")), 200);

  // Anyone else's X-Forwarded-For is ignored: the connection is the client.
  EXPECT_EQ(status_of(batch(port, "127.0.0.6", tag, 0, 100, "203.0.113.3")), 200);
  EXPECT_EQ(status_of(batch(port, "127.0.0.6", tag, 100, 100, "203.0.113.4")), 429);
}

// Behind a proxy every connection comes from it: it may hold more than one
// peer may, up to its own cap.
TEST_F(BackendBudget, ATrustedProxyHasItsOwnConnectionCap) {
  start({"--max-per-peer", "2", "--max-per-network", "2", "--max-per-proxy", "6", "--trusted-proxy", "127.0.0.5"});
  const int port = backend->port();
  const std::string fees = "GET /wallet/api/?action=fees HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<RawConnection>(port, "127.0.0.5"));
    ASSERT_TRUE(held.back()->send_all(fees));
    EXPECT_EQ(status_of(held.back()->read_response(10s)), 200) << i;
  }
  RawConnection seventh(port, "127.0.0.5");
  EXPECT_EQ(status_of(seventh.read_response(10s)), 503);
  // Its network is not spent by it: two other peers of 127.0.0.0/24 still get in.
  RawConnection other(port, "127.0.0.6"), another(port, "127.0.0.7");
  for (RawConnection* c : {&other, &another}) {
    ASSERT_TRUE(c->send_all(fees));
    EXPECT_EQ(status_of(c->read_response(10s)), 200);
  }
}

// Four clients flood the backend with batches of never-seen addresses for
// three seconds; an honest wallet asks for its own 20 in the middle. The
// upstream sees no more than the configured pace allows, and the honest
// batch, whose client has asked least, is served in full.
TEST_F(BackendBudget, TheUpstreamKeepsToThePaceAndHonestWalletsAreServed) {
  const double rate = 20;
  start({"--upstream-rate", "20"});
  const int port = backend->port();
  const std::uint64_t before = upstream_calls();
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + 3s;
  std::vector<std::future<int>> floods;
  for (std::uint32_t f = 0; f < 4; ++f)
    floods.push_back(std::async(std::launch::async, [&, f] {
      const std::string source = "127.0.0." + std::to_string(10 + f);
      int answered = 0;
      for (std::uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const int status = status_of(batch(port, source.c_str(), 100 + f, i * 100, 100));
        answered += status == 200;
        if (status == 429) std::this_thread::sleep_for(50ms);  // as often as a refusal allows
      }
      return answered;
    }));
  std::this_thread::sleep_for(1s);
  auto honest = batch(port, "127.0.1.1", 1, 0, 20);
  for (auto& f : floods) f.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::uint64_t calls = upstream_calls() - before;

  ASSERT_TRUE(honest);
  EXPECT_EQ(honest->status, 200) << honest->body;
  // The pace's own burst (a tenth of a second's worth, at least one) on top.
  EXPECT_LE(static_cast<double>(calls), rate * seconds + 2 + 1) << seconds << " s";
  EXPECT_GE(calls, 20u);  // the honest batch at least
  ASSERT_TRUE(backend->alive());
}

// An explorer stand-in on loopback that answers address lookups, fees, or a
// refusal of the given status with an optional Retry-After; counts calls.
class Explorer {
 public:
  Explorer() {
    auto answer = [this](httplib::Response& res, const std::string& json) {
      ++calls;
      std::lock_guard lock(mu_);
      if (status_ != 200) {
        res.status = status_;
        if (!retry_after_.empty()) res.set_header("Retry-After", retry_after_);
        res.set_content("slow down", "text/plain");
        return;
      }
      res.set_content(json, "application/json");
    };
    svr_.Get(R"(/api/address/[^/]+)", [answer](const httplib::Request&, httplib::Response& res) {
      answer(res, R"({"chain_stats": {"tx_count": 0}, "mempool_stats": {"tx_count": 0}})");
    });
    svr_.Get(R"(/api/address/[^/]+/txs)", [answer](const httplib::Request&, httplib::Response& res) {
      answer(res, "[]");
    });
    svr_.Get("/api/v1/fees/recommended", [answer](const httplib::Request&, httplib::Response& res) {
      answer(res, R"({"fastestFee": 3, "halfHourFee": 2, "hourFee": 1, "economyFee": 1})");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Explorer() {
    svr_.stop();
    thread_.join();
  }
  void answer_with(int status, std::string retry_after = "") {
    std::lock_guard lock(mu_);
    status_ = status;
    retry_after_ = std::move(retry_after);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  std::atomic<int> calls{0};

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::string retry_after_;
};

TEST(BackendUpstreamRefusal, An429IsHonouredForItsRetryAfter) {
  Explorer explorer;
  ServiceProcess backend(WALLET_BACKEND_EXE, {"--port", "0", "--upstream", explorer.url()});
  const int port = backend.port();
  explorer.answer_with(429, "2");
  const auto refused_at = std::chrono::steady_clock::now();
  auto first = batch(port, "127.0.0.2", 1, 0, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->headers["retry-after"], "2");
  EXPECT_EQ(explorer.calls, 1);

  // Nobody asks again before the time is up: not this client, not another,
  // not for fees.
  auto second = batch(port, "127.0.0.3", 1, 1, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  EXPECT_GE(std::stoi(second->headers["retry-after"]), 1);
  EXPECT_EQ(status_of(ask(port, "GET /wallet/api/?action=fees HTTP/1.1\r\nHost: x\r\n\r\n")), 503);
  EXPECT_EQ(explorer.calls, 1);

  explorer.answer_with(200);
  std::this_thread::sleep_until(refused_at + 2100ms);
  EXPECT_EQ(status_of(batch(port, "127.0.0.3", 1, 1, 1)), 200);
  EXPECT_EQ(explorer.calls, 2);
}

TEST(BackendUpstreamRefusal, A503NamingATimeIsHonouredAndABareOneIsNot) {
  Explorer explorer;
  ServiceProcess backend(WALLET_BACKEND_EXE, {"--port", "0", "--upstream", explorer.url()});
  const int port = backend.port();

  explorer.answer_with(503);
  EXPECT_EQ(status_of(batch(port, "127.0.0.2", 1, 0, 1)), 502);
  EXPECT_EQ(status_of(batch(port, "127.0.0.2", 1, 1, 1)), 502);
  EXPECT_EQ(explorer.calls, 2);  // asked each time: nothing said to wait

  explorer.answer_with(503, "1");
  auto paused = batch(port, "127.0.0.2", 1, 2, 1);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->status, 503);
  EXPECT_EQ(paused->headers["retry-after"], "1");
  EXPECT_EQ(status_of(batch(port, "127.0.0.2", 1, 3, 1)), 503);
  EXPECT_EQ(explorer.calls, 3);
}

}  // namespace
