// The wallet backend as a stranger on the internet meets it: bodies in every
// framing (chunked, compressed, without a length, too large), the admin paths
// of a production start, clients that send slowly or hold many connections,
// and a full work queue. Real clients against the real executable.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "e2e/service_admin.h"
#include "e2e/service_process.h"
#include "http_helpers.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const char* const kUnused = "bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g";

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class BackendLimits : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", "0", "--upstream", chain.url() + "/api"};
    args.insert(args.end(), extra.begin(), extra.end());
    backend = std::make_unique<ServiceProcess>(WALLET_BACKEND_EXE, args);
  }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  std::unique_ptr<ServiceProcess> backend;
};

TEST_F(BackendLimits, BodiesAreBoundedInEveryFraming) {
  start();
  const std::string batch = Json{{"addresses", {kUnused}}}.dump();
  const std::string post =
      "POST /wallet/api/?action=addresses HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string big(3 << 20, ' ');
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(batch, 7), 200, false},
      {"chunked above the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, 65536), 413, true},
      {"gzip", post + "Content-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'x'), 415, true},
      {"gzip, chunked", post + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("xx", 2), 415,
       true},
      {"br", post + "Content-Encoding: br\r\nContent-Length: 2\r\n\r\nxx", 415, true},
      {"identity",
       post + "Content-Encoding: identity\r\nContent-Length: " + std::to_string(batch.size()) + "\r\n\r\n" + batch, 200,
       false},
      {"no length", post + "\r\n" + batch, 411, true},
      {"stated length above the limit", post + "Content-Length: 2097152\r\n\r\n", 413, true},
      {"sent length above the limit", post + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 413,
       true},
      {"broken chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n0\r\n\r\n", 400, true},
      {"huge header", "GET /wallet/api/?action=fees HTTP/1.1\r\nX-Pad: " + std::string(64 << 10, 'a') + "\r\n\r\n", 431,
       true},
  };
  for (const auto& c : cases) {
    RawConnection conn(backend->port());
    conn.send_all(c.request);  // may fail part way once the server has answered
    auto r = conn.read_response(10s);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.closes) EXPECT_TRUE(conn.closed_within(5s)) << c.what;
    if (!c.closes) {
      // Still open for the next request.
      ASSERT_TRUE(conn.send_all("GET /wallet/api/?action=fees HTTP/1.1\r\nHost: x\r\n\r\n")) << c.what;
      auto again = conn.read_response(10s);
      ASSERT_TRUE(again) << c.what;
      EXPECT_EQ(again->status, 200) << c.what;
    }
  }
}

// What libcurl does with a larger POST: headers first, the body after the
// server's "100 Continue".
TEST_F(BackendLimits, AnswersExpectContinue) {
  start();
  const std::string batch = Json{{"addresses", {kUnused}}}.dump();
  RawConnection conn(backend->port());
  ASSERT_TRUE(
      conn.send_all("POST /wallet/api/?action=addresses HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                    "Content-Length: " +
                    std::to_string(batch.size()) + "\r\n\r\n"));
  auto go_on = conn.read_response(5s);
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(conn.send_all(batch));
  auto r = conn.read_response(10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(BackendLimits, NoAdminPathsWithoutTheTestFlag) {
  start();
  EXPECT_EQ(http_post(backend->port(), "/admin/fault", R"({"mode": "stall"})").status, 404);
  EXPECT_EQ(http_get(backend->port(), "/admin/requests").status, 404);
  EXPECT_EQ(http_get(backend->port(), "/wallet/api/?action=fees").status, 200);
  EXPECT_EQ(http_get(backend->port(), "/elsewhere").status, 404);
}

// Forty clients that trickle a header byte at a time (more than the old
// server's sixteen workers) are cut at the read deadline, and a client that
// asks normally meanwhile is answered at once.
TEST_F(BackendLimits, SlowClientsAreCutAndKeepNobodyWaiting) {
  start({"--read-deadline", "2"});
  const std::string request = "POST /wallet/api/?action=addresses HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(backend->port()));
    slow.back()->send_all(request.substr(0, 1));
  }
  const auto began = std::chrono::steady_clock::now();

  Answer fast = http_get(backend->port(), "/wallet/api/?action=fees");
  EXPECT_EQ(fast.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);

  std::vector<bool> closed(slow.size(), false);
  std::size_t sent = 1;
  while (std::chrono::steady_clock::now() - began < 8s) {
    bool all = true;
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      if (!slow[i]->send_all(request.substr(sent % request.size(), 1)) || slow[i]->closed_within(0ms)) closed[i] = true;
      all = all && closed[i];
    }
    if (all) break;
    ++sent;
    std::this_thread::sleep_for(200ms);
  }
  const auto took = std::chrono::steady_clock::now() - began;
  for (std::size_t i = 0; i < slow.size(); ++i) EXPECT_TRUE(closed[i]) << "slow client " << i << " still connected";
  EXPECT_GE(took, 1500ms);  // the deadline, not something sooner, ended them
  EXPECT_LT(took, 6s);
}

TEST_F(BackendLimits, ConnectionsPerPeerAreCapped) {
  start({"--max-per-peer", "4"});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(backend->port()));
  std::this_thread::sleep_for(200ms);  // accepted before the next one comes

  RawConnection extra(backend->port());
  extra.send_all("GET /wallet/api/?action=fees HTTP/1.1\r\nHost: x\r\n\r\n");
  auto refused = extra.read_response(5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->headers["retry-after"], "1");
  EXPECT_TRUE(extra.closed_within(5s));

  // A place freed is a place taken again.
  held.pop_back();
  Answer later;
  for (int tries = 0; tries < 50 && later.status != 200; ++tries) {
    std::this_thread::sleep_for(50ms);
    later = http_get(backend->port(), "/wallet/api/?action=fees");
  }
  EXPECT_EQ(later.status, 200);
}

// One worker, one place in the queue, and the upstream held: the first
// request waits on the upstream, the second in the queue, the third is told
// to come back later.
TEST_F(BackendLimits, AFullQueueAnswersServiceUnavailable) {
  start({"--threads", "1", "--queue", "1", "--test-hooks"});
  const std::string fees = "/wallet/api/?action=fees";
  service_admin::fault(chain, "stall");
  const std::uint64_t chain_before = service_admin::requests(chain);
  auto first = std::async(std::launch::async, [&] { return http_get(backend->port(), fees); });
  for (int i = 0; i < 1000 && service_admin::requests(chain) == chain_before; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(service_admin::requests(chain), chain_before + 1);
  auto second = std::async(std::launch::async, [&] { return http_get(backend->port(), fees); });
  for (int i = 0; i < 1000 && service_admin::requests(*backend) < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);

  RawConnection third(backend->port());
  third.send_all("GET " + fees + " HTTP/1.1\r\nHost: x\r\n\r\n");
  auto busy = third.read_response(5s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->headers["retry-after"], "1");

  service_admin::fault(chain, "none");
  EXPECT_EQ(first.get().status, 502);  // the held upstream call ended in 503
  EXPECT_EQ(second.get().status, 200);
}

}  // namespace
