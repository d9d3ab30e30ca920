// The backend against an upstream whose addresses hold long histories, as
// busy addresses on the real network do (an Esplora stand-in on loopback):
// what one request may hold, and its other lanes stopped once it fails;
// honest batches answered while requests for long histories fill the
// backend; an upstream's pause held to tens of seconds with cached answers
// still served during it; a broadcast read as a transaction before anything
// else and forgetting only the addresses it touches; and histories that end
// on an empty page, their count still checked.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "e2e/service_process.h"
#include "esplora_standin.h"
#include "fresh_addresses.h"
#include "peak_memory.h"
#include "raw_http.h"
#include "services/backend/backend.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const char* const kAddresses = "/wallet/api/?action=addresses";

// Tags of the stand-in's addresses: busy ones, and an honest wallet's
// (used at 0, 7 and 13, one transaction each).
constexpr std::uint32_t kBusy = 0xb05b, kWallet = 0x3a11;

std::string body_of(const std::vector<std::string>& addresses) {
  return Json{{"addresses", addresses}}.dump();
}

std::vector<std::string> wallet_batch() {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < 20; ++i) out.push_back(fresh_address(kWallet, i));
  return out;
}

std::uint32_t wallet_history(std::uint32_t i) { return i == 0 || i == 7 || i == 13 ? 1 : 0; }

std::optional<RawResponse> post(int port, const std::string& body, const char* source) {
  return ask(port, raw_post(kAddresses, body), source, 60s);
}

int status_of(const std::optional<RawResponse>& r) { return r ? r->status : 0; }

// One request may hold only so much of its upstream's answers, counted as
// they arrive: four histories of 20 MB each fail the batch once 2 MiB have
// come, and the other lanes stop paging then instead of reading on.
TEST(BackendHeavy, ARequestHoldsLittleAndStopsItsOtherLanesOnceItFails) {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t) { return tag == kBusy ? 2500u : 0u; };
  o.item_bytes = 8000;  // pages of 200 kB
  o.delay = 2ms;
  EsploraStandIn upstream(o);
  {
    services::BackendConfig config;
    config.upstream = upstream.root();
    config.limits.rate = 0;
    config.max_answer_bytes = 2 << 20;
    const services::Backend backend(config);
    std::vector<std::string> busy;
    for (std::uint32_t i = 0; i < 4; ++i) busy.push_back(fresh_address(kBusy, i));
    const services::Reply r = backend.addresses(body_of(busy), services::requester_of("192.0.2.1"));
    EXPECT_EQ(r.status, 502);
    // 2 MiB hold some ten pages besides the first ones: the four histories
    // had 396 to read.
    EXPECT_LE(upstream.calls("page"), 16);
  }
  // Nothing near the 80 MB of text, or the trees they make, was ever held.
  EXPECT_TRUE(test_memory::peak_below(100)) << test_memory::peak_rss_mib() << " MiB";
}

// Six clients each ask for a busy address over and over, with only one
// worker free for long histories (four workers in all); an honest wallet's
// batch, asked meanwhile, is answered at once, fresh and then cached, while
// the one long history allowed is still being paged.
TEST(BackendHeavy, HonestBatchesAreAnsweredWhileLongHistoriesFillTheBackend) {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t i) {
    return tag == kBusy ? 5000u : tag == kWallet ? wallet_history(i) : 0u;
  };
  o.delay = 20ms;  // each busy history: 200 pages, four seconds at least
  EsploraStandIn upstream(o);
  ServiceProcess backend(WALLET_BACKEND_EXE, {"--port", "0", "--upstream", upstream.root(), "--threads", "4",
                                              "--upstream-rate", "0", "--address-ttl-ms", "3000"});
  const int port = backend.port();

  std::atomic<bool> asking{true};
  std::atomic<int> answered{0}, turned_away{0};
  std::vector<std::thread> busy;
  for (int c = 0; c < 6; ++c)
    busy.emplace_back([&, c] {
      const std::string source = "127.0." + std::to_string(10 + c) + ".1";  // six networks
      const std::string body = body_of({fresh_address(kBusy, static_cast<std::uint32_t>(c))});
      while (asking) {
        const auto r = post(port, body, source.c_str());
        if (status_of(r) == 200) ++answered;
        if (status_of(r) == 503) {
          ++turned_away;
          EXPECT_TRUE(r->headers.count("retry-after"));
          std::this_thread::sleep_for(100ms);
        }
      }
    });
  while (upstream.calls("page") < 10) std::this_thread::sleep_for(10ms);  // a long history is being paged

  const std::string honest = body_of(wallet_batch());
  for (const char* round : {"fresh", "cached"}) {
    const auto r = post(port, honest, "127.0.99.1");
    ASSERT_EQ(status_of(r), 200) << round;
    EXPECT_EQ(Json::parse(r->body)["addresses"].size(), 20u);
    EXPECT_EQ(answered, 0) << round << ": the honest batch waited for a long history to end";
  }
  EXPECT_GT(turned_away, 0);
  EXPECT_TRUE(backend.alive());
  // Ended at once: its requests still paging would take seconds.
  asking = false;
  backend.kill_now();
  for (auto& t : busy) t.join();
}

// The upstream answers 429 and names five minutes; the backend pauses for
// half a minute at most, and meanwhile answers from its cache what it holds:
// plain batches and a busy address's kept history alike.
TEST(BackendHeavy, AnUpstreamPauseIsCappedAndCachedAnswersFlowDuringIt) {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t i) {
    return tag == kBusy ? 100u : tag == kWallet ? wallet_history(i) : 0u;
  };
  EsploraStandIn upstream(o);
  ServiceProcess backend(WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", upstream.root(), "--address-ttl-ms", "3000"});
  const int port = backend.port();
  const std::string wallet = body_of(wallet_batch());
  const std::string busy = body_of({fresh_address(kBusy, 0)});
  ASSERT_EQ(status_of(post(port, wallet, "127.0.0.2")), 200);
  ASSERT_EQ(status_of(post(port, busy, "127.0.0.2")), 200);

  upstream.limit(1);
  const auto paused = post(port, fresh_batch(7, 0, 20), "127.0.0.3");
  ASSERT_EQ(status_of(paused), 503);
  const int retry = std::stoi(paused->headers.at("retry-after"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 30) << "the upstream's 300 s were taken whole";
  const int calls = upstream.total;
  EXPECT_EQ(status_of(post(port, wallet, "127.0.0.2")), 200);
  const auto kept = post(port, busy, "127.0.0.4");
  ASSERT_EQ(status_of(kept), 200);
  EXPECT_EQ(Json::parse(kept->body)["addresses"][fresh_address(kBusy, 0)]["txs"].size(), 100u);
  EXPECT_EQ(status_of(post(port, fresh_batch(7, 20, 20), "127.0.0.5")), 503);
  EXPECT_EQ(upstream.total, calls) << "the upstream was asked during its pause";
}

// A broadcast is read as a transaction first: what is not one is refused
// without reaching the upstream or the cache. One that is forgets the cached
// answers of the addresses it pays and spends from, and only those.
TEST(BackendHeavy, ABroadcastIsReadFirstAndForgetsOnlyWhatItTouches) {
  EsploraStandIn::Options o;
  o.history = [](std::uint32_t tag, std::uint32_t i) { return tag == kWallet ? wallet_history(i) : 0u; };
  EsploraStandIn upstream(o);
  ServiceProcess backend(WALLET_BACKEND_EXE,
                         {"--port", "0", "--upstream", upstream.root(), "--address-ttl-ms", "3000"});
  const int port = backend.port();

  // The coin spent is paid to the key's P2WPKH address.
  bitcoin::Bytes key(33, 0x11);
  key[0] = 0x02;
  const std::string spent = *bitcoin::script_to_address(bitcoin::p2wpkh_script(bitcoin::hash160(key)));
  const std::string paid = fresh_address(kWallet, 0), other = fresh_address(kWallet, 7);
  bitcoin::Transaction tx;
  tx.inputs.resize(1);
  tx.inputs[0].prevout.hash.fill(0x42);
  tx.inputs[0].witness = {bitcoin::Bytes(71, 0x30), key};
  tx.outputs.push_back({5000, bitcoin::address_to_script(paid)});
  const std::string hex = bitcoin::to_hex(bitcoin::serialize(tx));

  const std::string batch = body_of({paid, other, spent});
  ASSERT_EQ(status_of(post(port, batch, "127.0.0.2")), 200);
  const int paid_calls = upstream.calls_for(paid), other_calls = upstream.calls_for(other),
            spent_calls = upstream.calls_for(spent);
  EXPECT_EQ(paid_calls, 1);  // the first answer, which holds its whole history
  EXPECT_EQ(spent_calls, 1);

  const auto broadcast = [&](const std::string& h) {
    return ask(port, raw_post("/wallet/api/?action=broadcast", Json{{"hex", h}}.dump()), "127.0.0.2");
  };
  for (const std::string& garbage : {std::string("00"), std::string(200, 'a'), hex + "00", hex.substr(0, hex.size() - 2)}) {
    const auto r = broadcast(garbage);
    ASSERT_TRUE(r) << garbage;
    EXPECT_EQ(r->status, 400) << garbage;
    EXPECT_TRUE(Json::parse(r->body)["error"].is_string());
  }
  EXPECT_EQ(upstream.posts, 0);
  ASSERT_EQ(status_of(post(port, batch, "127.0.0.2")), 200);
  EXPECT_EQ(upstream.calls_for(paid), paid_calls) << "a refused broadcast emptied the cache";

  const auto sent = broadcast(hex);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
  EXPECT_EQ(upstream.posts, 1);
  ASSERT_EQ(status_of(post(port, batch, "127.0.0.2")), 200);
  EXPECT_EQ(upstream.calls_for(paid), 2 * paid_calls);
  EXPECT_EQ(upstream.calls_for(spent), 2 * spent_calls);
  EXPECT_EQ(upstream.calls_for(other), other_calls) << "an address the transaction does not touch was forgotten";
}

// Histories end on a page that holds fewer than 25, an empty one included,
// and must still add up to the summary's count.
TEST(BackendHeavy, AHistoryEndsOnAnEmptyPageAndIsCounted) {
  const std::string addr = fresh_address(kBusy, 0);
  for (const std::uint32_t overstated : {0u, 1u}) {
    EsploraStandIn::Options o;
    o.history = [](std::uint32_t tag, std::uint32_t) { return tag == kBusy ? 50u : 0u; };
    o.overstated = overstated;
    EsploraStandIn upstream(o);
    services::BackendConfig config;
    config.upstream = upstream.root();
    config.limits.rate = 0;
    const services::Backend backend(config);
    const services::Reply r = backend.addresses(body_of({addr}), services::requester_of("192.0.2.1"));
    EXPECT_EQ(upstream.calls("page"), 2) << "25, then 25, then none";
    if (overstated) {
      EXPECT_EQ(r.status, 502) << "a history shorter than its count was answered";
    } else {
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.body()["addresses"][addr]["txs"].size(), 50u);
    }
  }
}

}  // namespace
