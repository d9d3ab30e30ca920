// The wallet backend against requests built to break it: trailers and
// transfer codings meant to crash it or to smuggle a second request, bodies
// meant to exhaust its memory, connections meant to crowd every other client
// out. Each case checks the answer and that the process lives on; the memory
// cases read its peak resident size from /proc. Bare sockets from several
// loopback addresses against the real executable.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "e2e/service_process.h"
#include "fresh_addresses.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;

const char* const kAddresses = "/wallet/api/?action=addresses";
const char* const kBroadcast = "/wallet/api/?action=broadcast";
const char* const kFees = "GET /wallet/api/?action=fees HTTP/1.1\r\nHost: x\r\n\r\n";

std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n";  // the last chunk; trailers and the empty line follow
}

// A process's peak resident memory, from /proc.
double peak_rss_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// Under a sanitizer the backend's memory is mostly the sanitizer's own
// (shadow, quarantine): the bound is then shown, not held to.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsOurs = false;
#else
constexpr bool kMemoryIsOurs = true;
#endif

// The backend's peak resident memory, shown in the test's output and held
// under the bound.
void expect_peak_below(pid_t pid, double bound_mb, const char* attack) {
  const double peak = peak_rss_mb(pid);
  std::printf("peak resident memory under %s: %.1f MB\n", attack, peak);
  ::testing::Test::RecordProperty(attack, std::to_string(peak));
  EXPECT_GT(peak, 0);
  if (kMemoryIsOurs) {
    EXPECT_LT(peak, bound_mb) << "MB under " << attack;
  }
}

// Enough descriptors for a thousand connections on each side.
void allow_descriptors(rlim_t n) {
  rlimit l{};
  getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_cur < n) l.rlim_cur = std::min(n, l.rlim_max);
  setrlimit(RLIMIT_NOFILE, &l);
}

class BackendHostile : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", "0", "--upstream", chain.url() + "/api"};
    args.insert(args.end(), extra.begin(), extra.end());
    backend = std::make_unique<ServiceProcess>(WALLET_BACKEND_EXE, args);
  }

  // An honest wallet's batch from its own address: answered, and in full.
  void expect_honest_batch(const char* source) {
    const std::string body = fresh_batch(7, 0, 20);
    auto r = ask(backend->port(), raw_post(kAddresses, body), source, 20s);
    ASSERT_TRUE(r) << "no answer to an honest batch";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(nlohmann::json::parse(r->body)["addresses"].size(), 20u);
  }

  ServiceProcess chain{CHAIN_SIM_EXE, {"--port", "0"}};
  std::unique_ptr<ServiceProcess> backend;
};

TEST_F(BackendHostile, RequestsThatBreakTheRulesEndOnlyTheirConnection) {
  start();
  const std::string batch = fresh_batch(1, 0, 1);
  const std::string post = "POST " + std::string(kAddresses) + " HTTP/1.1\r\nHost: x\r\n";
  const std::string te = post + "Transfer-Encoding: chunked\r\n\r\n";
  std::string many_trailers, many_fields;
  for (int i = 0; i < 200; ++i) many_trailers += "X-T" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 100; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
  const std::string nested(1 << 20, '[');
  std::string wide = "[";
  for (int i = 0; i < 8000; ++i) wide += "1,";
  wide += "1]";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"a 64 KiB trailer field", te + chunked(batch) + "X-Big: " + std::string(64 << 10, 'a') + "\r\n\r\n", 431, true},
      {"200 trailer fields", te + chunked(batch) + many_trailers + "\r\n", 431, true},
      {"a trailer that states a length", te + chunked(batch) + "Content-Length: 3\r\n\r\n", 400, true},
      {"one small trailer", te + chunked(batch) + "X-Sum: 1\r\n\r\n", 200, false},
      {"a 64 KiB chunk extension", te + "1;" + std::string(64 << 10, 'e') + "\r\n{\r\n0\r\n\r\n", 431, true},
      {"100 header fields", post + many_fields + "Content-Length: 2\r\n\r\n{}", 431, true},
      {"an unknown coding with a length",
       post + "Transfer-Encoding: xchunked\r\nContent-Length: " + std::to_string(batch.size()) + "\r\n\r\n" + batch,
       400, true},
      {"an unknown coding", post + "Transfer-Encoding: gzip\r\n\r\n" + chunked(batch) + "\r\n", 400, true},
      {"a list of codings", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(batch) + "\r\n", 400, true},
      {"chunked twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(batch) + "\r\n", 400, true},
      {"chunked with a length",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(batch) + "\r\n", 400, true},
      {"chunked in upper case", post + "Transfer-Encoding: CHUNKED\r\n\r\n" + chunked(batch) + "\r\n", 200, false},
      {"chunked on HTTP/1.0",
       "POST " + std::string(kAddresses) + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(batch) + "\r\n",
       400, true},
      {"a folded coding", post + "Transfer-Encoding: identity,\r\n chunked\r\n\r\n" + chunked(batch) + "\r\n", 400,
       true},
      {"a folded field", post + "X-Note: one\r\n\ttwo\r\nContent-Length: 2\r\n\r\n{}", 400, true},
      {"bare line feeds", "GET /wallet/api/?action=fees HTTP/1.1\nHost: x\n\n", 400, true},
      {"a nested batch above the batch bound", raw_post(kAddresses, nested), 413, true},
      {"a nested broadcast", raw_post(kBroadcast, nested), 400, false},
      {"a batch of 8000 numbers", raw_post(kAddresses, wide), 400, false},
      {"a chunked batch above the batch bound", te + chunked(std::string(20 << 10, '[')) + "\r\n", 413, true},
  };
  // Each case on its own connection, all at once: a refusal that closes
  // lingers a couple of seconds first.
  struct Outcome {
    int status = 0;
    bool closed = false;
    int next_status = 0;  // a second request on a connection left open
  };
  std::vector<std::future<Outcome>> outcomes;
  for (const auto& c : cases)
    outcomes.push_back(std::async(std::launch::async, [&c, port = backend->port()] {
      Outcome o;
      RawConnection conn(port);
      conn.send_all(c.request);
      if (auto r = conn.read_response(10s)) o.status = r->status;
      if (c.closes) {
        o.closed = conn.closed_within(5s);
      } else if (conn.send_all(kFees)) {
        if (auto again = conn.read_response(10s)) o.next_status = again->status;
      }
      return o;
    }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome o = outcomes[i].get();
    EXPECT_EQ(o.status, cases[i].status) << cases[i].what;
    if (cases[i].closes)
      EXPECT_TRUE(o.closed) << cases[i].what << ": the connection stayed open";
    else
      EXPECT_EQ(o.next_status, 200) << cases[i].what << ": the connection did not serve on";
  }
  ASSERT_TRUE(backend->alive());
  expect_honest_batch("127.0.0.2");
}

// Sixteen 1 MiB bodies of "[[[[..." at once, three times over, to both
// routes: the process stays small and an honest batch is answered after.
TEST_F(BackendHostile, NestedBodiesKeepMemoryBounded) {
  start();
  const std::string nested(1 << 20, '[');
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<int>> attacks;
    for (int i = 0; i < 16; ++i)
      attacks.push_back(std::async(std::launch::async, [&, i] {
        auto r = ask(backend->port(), raw_post(i % 2 ? kAddresses : kBroadcast, nested), "127.0.0.3", 20s);
        return r ? r->status : 0;
      }));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(attacks[i].get(), i % 2 ? 413 : 400) << "attack " << i;
  }
  ASSERT_TRUE(backend->alive());
  expect_peak_below(backend->pid(), 150, "nested bodies");
  expect_honest_batch("127.0.1.2");
}

// A thousand connections from ten networks, each stating a body of 1 MiB - 1
// byte and holding its last byte: batches are refused at once for their size,
// broadcasts wait their turn in the body budget, and an honest batch is
// answered while they hold.
TEST_F(BackendHostile, HeldBodiesKeepMemoryBoundedAndLeaveRoom) {
  allow_descriptors(4096);
  start({"--read-deadline", "60"});
  const std::size_t size = (1 << 20) - 1;
  struct Held {
    std::unique_ptr<RawConnection> conn;
    bool broadcast;
    int status = 0;
  };
  std::vector<Held> held;
  for (int i = 0; i < 1000; ++i) {
    const std::string source = "127.0." + std::to_string(1 + i % 10) + ".1";
    Held h{std::make_unique<RawConnection>(backend->port(), source.c_str()), i % 2 == 0};
    h.conn->send_all("POST " + std::string(h.broadcast ? kBroadcast : kAddresses) +
                     " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    held.push_back(std::move(h));
  }
  std::this_thread::sleep_for(1s);
  const std::string body(size - 1, 'a');
  int admitted = 0, busy = 0;
  for (auto& h : held) {
    if (auto r = h.conn->read_response(100ms)) h.status = r->status;
    if (!h.broadcast) {
      EXPECT_EQ(h.status, 413);
    } else if (h.status == 503) {
      ++busy;
    } else if (h.status == 0) {
      ++admitted;
      ASSERT_TRUE(h.conn->send_all(body));
    } else {
      ADD_FAILURE() << "a held broadcast got " << h.status;
    }
  }
  EXPECT_EQ(admitted + busy, 500);
  EXPECT_LE(admitted, 32);  // half of the 64 MiB budget, for large bodies
  EXPECT_GE(admitted, 1);
  expect_honest_batch("127.0.100.1");
  ASSERT_TRUE(backend->alive());
  expect_peak_below(backend->pid(), 150, "held bodies");
}

// 5 000 idle connections from 50 addresses of one /24 take its 512 places,
// not the whole server's: a client elsewhere is served, a newcomer from the
// same network is told to come back later.
TEST_F(BackendHostile, OneNetworkCannotTakeEveryPlace) {
  allow_descriptors(12000);
  start();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 5000; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 50);
    idle.push_back(std::make_unique<RawConnection>(backend->port(), source.c_str()));
  }
  std::this_thread::sleep_for(500ms);
  auto same_network = ask(backend->port(), kFees, "127.0.0.200");
  ASSERT_TRUE(same_network);
  EXPECT_EQ(same_network->status, 503);
  EXPECT_EQ(same_network->headers["retry-after"], "1");
  auto elsewhere = ask(backend->port(), kFees, "127.0.9.9");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 200);
  ASSERT_TRUE(backend->alive());
}

}  // namespace
