// The scan asked ahead against the one-batch-at-a-time scan: on a table of
// wallets, from every kind of hint, with answers arriving in any order, the
// state (or the failure) is exactly the same, and the batches asked in vain
// stay within the bound. Then over HTTP: the explorer fallback keeps its
// bound on requests in flight, and a failed backend is not asked again, not
// even by a request already prepared for it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/services.h"
#include "wallet_core/remote/sync.h"

namespace {

using fake::Json;
using wallet::WalletState;

const wallet::Account& account() {
  static const wallet::Account acc(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  return acc;
}
const wallet::PublicAccount& pub() { return *account().public_view(); }

std::string T(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

// A used address's report: a coin, and a transaction paying it that also
// pays the next address of the other chain (so table order across chains
// matters).
Json used_report(int chain, std::uint32_t i) {
  const std::string a = account().address(chain, i), other = account().address(1 - chain, i + 1);
  const int id = chain * 100000 + static_cast<int>(i);
  Json tx = {{"txid", T(id)},
             {"vin", Json::array({{{"prevout", nullptr}}})},
             {"vout", Json::array({{{"value", 1000 + i}, {"scriptpubkey_address", a}},
                                   {{"value", 7}, {"scriptpubkey_address", other}}})},
             {"status", {{"confirmed", true}, {"block_time", 1'700'000'000 + (id % 5)}}}};
  Json coin = {{"txid", T(id)}, {"vout", 0}, {"value", 1000 + i}, {"status", {{"confirmed", true}}}};
  return {{"used", true}, {"utxos", Json::array({coin})}, {"txs", Json::array({tx})}};
}

using Used = std::set<std::pair<int, std::uint32_t>>;

// Answers for a wallet whose used addresses are `used`; the batch starting
// at (chain, first) fails when listed in `failing`. Counts the batches it
// answers per chain. Safe from any thread; with jitter, answers come back in
// a shuffled order.
class Wallet {
 public:
  Wallet(Used used, std::set<std::pair<int, std::uint32_t>> failing = {}, bool jitter = false)
      : used_(std::move(used)), failing_(std::move(failing)), jitter_(jitter) {}

  Json answer(const std::vector<std::string>& batch) {
    const auto [chain, first] = where(batch.front());
    {
      std::lock_guard lock(mu_);
      ++asked_[chain];
      if (jitter_) std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 3000));
    }
    if (failing_.contains({chain, first}))
      throw wallet::NetworkError("fallo simulado en el lote " + std::to_string(chain) + "/" + std::to_string(first));
    Json out = Json::object();
    for (std::uint32_t k = 0; k < batch.size(); ++k)
      out[batch[k]] = used_.contains({chain, first + k}) ? used_report(chain, first + k) : fake::unused_report();
    return out;
  }
  int asked(int chain) {
    std::lock_guard lock(mu_);
    return asked_[chain];
  }

 private:
  // The (chain, index) of an address of the account, among the first 400 of each chain.
  static std::pair<int, std::uint32_t> where(const std::string& address) {
    static const auto table = [] {
      std::map<std::string, std::pair<int, std::uint32_t>> t;
      for (int c : {0, 1})
        for (std::uint32_t i = 0; i < 400; ++i) t[account().address(c, i)] = {c, i};
      return t;
    }();
    return table.at(address);
  }

  const Used used_;
  const std::set<std::pair<int, std::uint32_t>> failing_;
  const bool jitter_;
  std::mutex mu_;
  std::mt19937 rng_{7};
  std::map<int, int> asked_;
};

struct Outcome {
  std::optional<WalletState> st;
  std::string failure;
};

Outcome one_at_a_time(Wallet& w) {
  try {
    return {wallet::sync(pub(), [&](const std::vector<std::string>& b) { return wallet::read_reports(w.answer(b), b); }),
            ""};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

Outcome ahead(Wallet& w, const wallet::ScanHint& hint) {
  try {
    return {wallet::sync_ahead(
                pub(),
                [&](const std::vector<std::string>& b, wallet::SendGate& gate) {
                  if (!gate.wait()) throw wallet::RequestDropped();
                  return wallet::read_reports(w.answer(b), b);
                },
                hint),
            ""};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

Used range(int chain, std::uint32_t from, std::uint32_t to) {
  Used u;
  for (std::uint32_t i = from; i <= to; ++i) u.insert({chain, i});
  return u;
}
Used operator+(Used a, const Used& b) {
  a.insert(b.begin(), b.end());
  return a;
}

TEST(ScanAhead, GivesExactlyTheStateOfTheOneAtATimeScan) {
  const struct {
    const char* name;
    Used used;
    std::set<std::pair<int, std::uint32_t>> failing;  // batches (chain, first index) that fail
  } wallets[] = {
      {"no use", {}},
      {"a gap of 19 then a used address", {{0, 0}, {0, 20}}},
      {"used at 19 only", {{0, 19}}},
      {"a used address beyond a full gap stays unseen", {{0, 5}, {0, 45}, {1, 25}}},
      {"used addresses at the batch edges", {{0, 19}, {0, 20}, {0, 39}, {0, 40}, {0, 79}, {1, 0}, {1, 59}}},
      {"a long run", range(0, 0, 130)},
      {"chain 1 longer than chain 0", range(0, 0, 3) + range(1, 0, 9) + Used{{1, 30}, {1, 50}, {1, 70}, {1, 90}}},
      {"a needed batch fails in the middle of a flight", range(0, 0, 99), {{0, 40}}},
      {"a needed batch of chain 1 fails", range(0, 0, 30) + range(1, 0, 45), {{1, 20}}},
      {"both chains fail: chain 0's failure is the one", range(0, 0, 45) + range(1, 0, 45), {{0, 40}, {1, 20}}},
      {"a batch asked in vain fails: no harm", range(0, 0, 10), {{0, 40}, {1, 20}}},
  };
  for (const auto& w : wallets) {
    SCOPED_TRACE(w.name);
    Wallet reference(w.used, w.failing);
    const Outcome expected = one_at_a_time(reference);
    std::optional<std::map<wallet::Chain, std::uint32_t>> exact;
    if (expected.st) exact = expected.st->next;
    const std::vector<std::pair<const char*, wallet::ScanHint>> hints = {
        {"fresh", std::nullopt},
        {"exact", exact},
        {"behind", std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 0}, {wallet::CHANGE, 0}}},
        {"ahead", std::map<wallet::Chain, std::uint32_t>{{wallet::RECEIVE, 150}, {wallet::CHANGE, 90}}},
    };
    for (const auto& [hint_name, hint] : hints) {
      if (std::string(hint_name) == "exact" && !exact) continue;
      SCOPED_TRACE(hint_name);
      for (bool jitter : {false, true}) {
        Wallet w2(w.used, w.failing, jitter);
        const Outcome got = ahead(w2, hint);
        EXPECT_EQ(got.failure, expected.failure);
        EXPECT_EQ(got.st, expected.st);
        if (!expected.st || std::string(hint_name) == "ahead") continue;
        // Asked in vain: none when the hint is exact, at most two batches
        // per chain otherwise.
        for (int c : {0, 1}) {
          const auto on_chain = std::count_if(expected.st->addrs.begin(), expected.st->addrs.end(),
                                              [c](const auto& kv) { return kv.second.first == c; });
          const int vain = w2.asked(c) - static_cast<int>(on_chain / wallet::GAP);
          EXPECT_GE(vain, 0) << "chain " << c;
          EXPECT_LE(vain, std::string(hint_name) == "exact" ? 0 : static_cast<int>(wallet::ASK_AHEAD)) << "chain " << c;
        }
      }
    }
  }
}

// The explorer fallback asks many addresses at once, but never more than the
// refresh's bound; a backend that failed is not asked again in the refresh.
TEST(ScanAheadOverHttp, TheExplorerBoundHoldsAndAFailedBackendIsLeftAlone) {
  fake::Reports reports;
  for (std::uint32_t i = 0; i < 70; i += 3) reports[account().address(0, i)] = used_report(0, i);
  reports[account().address(1, 2)] = used_report(1, 2);
  const auto shared = std::make_shared<const fake::Reports>(reports);

  fake::TestServer backend, explorer;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  std::atomic<int> now{0}, most{0};
  explorer.http().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    const int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {}
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --now;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  fake::serve_explorer(explorer, shared);
  backend.start();
  explorer.start();

  wallet::Endpoints ep = fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
  wallet::Endpoints healthy = ep;
  fake::TestServer good;
  fake::serve_backend(good, shared);
  good.start();
  healthy.api = good.url("/wallet/api/");
  const WalletState expected = wallet::sync(account(), healthy);

  EXPECT_EQ(wallet::sync(account(), ep), expected);
  EXPECT_LE(most.load(), static_cast<int>(wallet::IN_FLIGHT));
  EXPECT_GT(most.load(), 4) << "the explorer was asked one request at a time";
  // Only the first flight (three batches per chain) reached the backend;
  // the later batches of chain 0 (up to index 79) went to the explorer at once.
  EXPECT_LE(backend.seen().size(), 6u);
}

// A request prepared for the backend, connected and waiting at its gate when
// another batch finds the backend failed, is withheld when its gate opens:
// the explorer answers it and the backend hears nothing more.
TEST(ScanAheadOverHttp, APreparedRequestIsWithheldOnceTheBackendFailed) {
  fake::Reports reports;
  reports[account().address(0, 3)] = used_report(0, 3);
  const auto shared = std::make_shared<const fake::Reports>(reports);
  fake::TestServer backend, explorer;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  fake::serve_explorer(explorer, shared);
  backend.start();
  explorer.start();
  const wallet::Endpoints ep = fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api"));

  std::vector<std::string> batch;
  for (std::uint32_t i = 0; i < wallet::GAP; ++i) batch.push_back(account().address(0, i));
  wallet::RefreshScope scope;
  wallet::SendGate gate;
  auto answer = std::async(std::launch::async, [&] { return wallet::fetch_addrs(batch, ep, scope, &gate); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // connected, waiting at the gate
  scope.mark_backend_failed();
  gate.open();
  const wallet::AddressReports got = answer.get();
  EXPECT_TRUE(backend.seen().empty());
  EXPECT_FALSE(explorer.seen().empty());
  EXPECT_TRUE(got.at(account().address(0, 3)).used);

  // Dropped instead, it asks no one.
  const auto asked = explorer.seen().size();
  wallet::SendGate unwanted;
  auto none = std::async(std::launch::async, [&] { return wallet::fetch_addrs(batch, ep, scope, &unwanted); });
  unwanted.drop();
  EXPECT_THROW(none.get(), wallet::RequestDropped);
  EXPECT_EQ(explorer.seen().size(), asked);
}

}  // namespace
