// Services that lie to exhaust the machine or to hold the user, against the
// real HTTP client and the session, with real servers on 127.0.0.1: each lie
// ends at a bound (memory, threads, requests in flight, time) and the wallet
// keeps the state the truth gave it. The junk is made as it is sent, so that
// its weight falls on the wallet alone.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/fake_services.h"
#include "peak_memory.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using namespace session_test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Threads this process runs now.
int threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// The most threads seen while it lives, sampled every millisecond.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this] {
          while (!stop_) {
            most_ = std::max(most_.load(), threads_now());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadPeak() { stop(); }
  int stop() {
    if (sampler_.joinable()) {
      stop_ = true;
      sampler_.join();
    }
    return most_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread sampler_;
};

// Requests both servers are answering at once, and the most so far.
class Gauge {
 public:
  class Hold {
   public:
    explicit Hold(Gauge& g) : g_(g) {
      const int n = ++g_.now_;
      for (int m = g_.most_; n > m && !g_.most_.compare_exchange_weak(m, n);) {}
    }
    ~Hold() { --g_.now_; }

   private:
    Gauge& g_;
  };
  int most() const { return most_; }
  void reset() { most_ = now_.load(); }

 private:
  std::atomic<int> now_{0}, most_{0};
};

// A lie: answers the request (true), or leaves it to the honest service.
using Lie = std::function<bool(const httplib::Request&, httplib::Response&)>;

std::string A(int chain, std::uint32_t i) { return reference().address(chain, i); }

// A txid made from a number.
std::string T(std::uint64_t n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

bool is_addresses(const httplib::Request& req) {
  return req.method == "POST" && req.get_param_value("action") == "addresses";
}

// The addresses a batch request asks for.
std::vector<std::string> asked(const httplib::Request& req) {
  return Json::parse(req.body).at("addresses").get<std::vector<std::string>>();
}

// The backend and the explorer of the reference account, honest until told
// a lie: receive 0 holds 1 000 000 sat confirmed, receive 2 500 000 sat
// unconfirmed; each transaction is served whole.
class Stand {
 public:
  Stand() {
    reports_[A(0, 0)] = receipt(TX_A, A(0, 0), 1000000, 1700000000);
    reports_[A(0, 2)] = receipt(TX_B, A(0, 2), 500000, 0);
    for (const auto* tx : {&FUND_A, &FUND_B}) txs_[bitcoin::txid(*tx)] = test_tx::hex_of(*tx);
    for (fake::TestServer* s : {&backend, &explorer}) {
      s->http().set_pre_routing_handler([this, s](const httplib::Request& req, httplib::Response& res) {
        // Slow enough that requests in flight together meet here.
        const Gauge::Hold hold(gauge);
        std::this_thread::sleep_for(2ms);
        // The backend's lies hear the request whole, body included, in its routes.
        if (s == &explorer && lie(explorer_lie_, req, res)) return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
      });
    }
    backend.http().Post("/wallet/api/", [this](const httplib::Request& req, httplib::Response& res) {
      if (lie(backend_lie_, req, res)) return;
      const std::string action = req.get_param_value("action");
      if (action == "broadcast") {
        const std::string hex = Json::parse(req.body).at("hex").get<std::string>();
        add_tx(hex);
        return fake::reply_json(res, {{"txid", bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex)))}});
      }
      Json out = Json::object();
      std::lock_guard lock(mu_);
      for (const std::string& a : asked(req)) {
        const auto it = reports_.find(a);
        out[a] = it == reports_.end() ? fake::unused_report() : it->second;
      }
      fake::reply_json(res, {{"addresses", out}});
    });
    backend.http().Get("/wallet/api/", [this](const httplib::Request& req, httplib::Response& res) {
      if (lie(backend_lie_, req, res)) return;
      if (req.get_param_value("action") == "fees")
        return fake::reply_json(res, {{"fast", 20}, {"normal", 10}, {"slow", 5}, {"economy", 2}});
      ++tx_requests;
      std::lock_guard lock(mu_);
      const auto it = txs_.find(req.get_param_value("txid"));
      if (it == txs_.end()) return fake::reply_json(res, {{"error", "desconocida"}}, 404);
      fake::reply_json(res, {{"hex", it->second}});
    });
    fake::serve_explorer(explorer, std::make_shared<const fake::Reports>(reports_));
    explorer.http().Get("/api/v1/fees/recommended", [](const httplib::Request&, httplib::Response& res) {
      fake::reply_json(res, {{"fastestFee", 20}, {"halfHourFee", 10}, {"hourFee", 5}, {"economyFee", 2}});
    });
    backend.start();
    explorer.start();
  }

  Endpoints endpoints(std::chrono::milliseconds timeout = 5s) const {
    Endpoints ep = fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
    ep.timeout = timeout;
    return ep;
  }
  void lie_backend(Lie lie) {
    std::lock_guard lock(mu_);
    backend_lie_ = std::move(lie);
  }
  void lie_explorer(Lie lie) {
    std::lock_guard lock(mu_);
    explorer_lie_ = std::move(lie);
  }
  // The backend's report for an address from now on.
  void set_report(const std::string& address, const Json& report) {
    std::lock_guard lock(mu_);
    reports_[address] = report;
  }
  const Json& report(const std::string& address) {
    std::lock_guard lock(mu_);
    return reports_.at(address);
  }
  void add_tx(const std::string& hex) {
    std::lock_guard lock(mu_);
    txs_[bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex)))] = hex;
  }

  fake::TestServer backend, explorer;
  Gauge gauge;
  std::atomic<int> tx_requests{0};

 private:
  // True when the lie told (if any) answered the request.
  bool lie(const Lie& told, const httplib::Request& req, httplib::Response& res) {
    Lie copy;
    {
      std::lock_guard lock(mu_);
      copy = told;
    }
    return copy && copy(req, res);
  }

  std::mutex mu_;
  fake::Reports reports_;
  std::map<std::string, std::string> txs_;
  Lie backend_lie_, explorer_lie_;
};

// A body made as it is sent: each call to next gives the next piece, an
// empty one ends it. The server keeps only the piece being sent.
void stream(httplib::Response& res, std::function<std::string(std::size_t sent)> next) {
  res.set_chunked_content_provider("application/json", [next](std::size_t sent, httplib::DataSink& sink) {
    const std::string piece = next(sent);
    if (piece.empty()) {
      sink.done();
      return true;
    }
    return sink.write(piece.data(), piece.size());
  });
}

// One byte of blank every 100 ms after an opening brace, for as long as the
// client listens: an answer that never ends and never goes silent.
bool drip(httplib::Response& res) {
  stream(res, [](std::size_t sent) {
    if (sent > 0) std::this_thread::sleep_for(100ms);
    return std::string(sent == 0 ? "{" : " ");
  });
  return true;
}

// A confirmed transaction item paying address, padded with pad bytes of
// witness no one reads.
std::string padded_item(std::uint64_t n, const std::string& address, std::size_t pad) {
  return R"({"txid": ")" + T(n) + R"(", "vin": [{"witness": [")" + std::string(pad, 'a') +
         R"("], "prevout": null}], "vout": [{"value": 1, "scriptpubkey_address": ")" + address +
         R"("}], "status": {"confirmed": true, "block_time": 1700000000}})";
}

// Threads a refresh may run at most: a window of batches on each chain, the
// explorer's extra lanes, the fee request and the refresh's own, with room
// for the runtime's.
constexpr int MAX_REFRESH_THREADS = 2 * static_cast<int>(IN_FLIGHT) + static_cast<int>(EXTRA_LANES) + 8;
// The most this process may hold at its peak, outside AddressSanitizer: the
// test's own servers and data, and one refresh's budget with room to spare.
constexpr long MEMORY_LIMIT_MIB = 160;

struct Case {
  const char* name;
  // Tells the lie; may refresh through it first (a lie that leaves a trace
  // in the state the next refresh starts from).
  std::function<void(Stand&, Session&)> tell;
  std::chrono::milliseconds timeout;  // each request's
  const char* refusal;                // nullptr: the truth comes through
};

TEST(HostileServices, EachLieStopsAtABoundAndTheStateKeepsTheTruth) {
  std::atomic<std::uint64_t> serial{0};
  const Case cases[] = {
      {"junk batches: every address used, each with thousands of transactions",
       [&](Stand& st, Session&) {
         st.lie_explorer([](const httplib::Request&, httplib::Response& res) {
           res.status = 500;
           return true;
         });
         st.lie_backend([&](const httplib::Request& req, httplib::Response& res) {
           if (!is_addresses(req)) return false;
           // About 6 MiB per answer: 20 reports of 2 000 small items.
           struct Place {
             std::vector<std::string> batch;
             std::size_t k = 0, items = 0;
             bool closed = false;
           };
           auto at = std::make_shared<Place>(Place{asked(req)});
           stream(res, [&serial, at](std::size_t sent) -> std::string {
             if (sent == 0) return R"({"addresses": {)";
             if (at->k == at->batch.size()) return std::exchange(at->closed, true) ? "" : "}}";
             const std::string& a = at->batch[at->k];
             std::string out;
             if (at->items == 0) out += (at->k ? ", \"" : "\"") + a + R"(": {"used": true, "utxos": [], "txs": [)";
             for (int i = 0; i < 100; ++i, ++at->items) out += (at->items ? ", " : "") + padded_item(++serial, a, 0);
             if (at->items >= 2000) {
               out += "]}";
               ++at->k;
               at->items = 0;
             }
             return out;
           });
           return true;
         });
       },
       // What the backend said past the budget is dropped; the explorer is
       // down, so its failure is the one told.
       5s, "HTTP Error 500"},
      {"junk pages: the explorer's history of an address never ends, each page padded",
       [](Stand& st, Session&) {
         st.lie_backend([](const httplib::Request&, httplib::Response& res) {
           res.status = 503;
           return true;
         });
         st.lie_explorer([](const httplib::Request& req, httplib::Response& res) {
           if (req.path.find(A(0, 0) + "/txs") == std::string::npos) return false;
           // 25 confirmed items of 200 KiB each, numbered after the cursor.
           const std::uint64_t after =
               req.path.find("/chain/") == std::string::npos ? 0 : std::stoull(req.path.substr(req.path.size() - 64));
           auto i = std::make_shared<int>(0);
           stream(res, [after, i](std::size_t) -> std::string {
             if (*i == 26) return "";
             if ((*i)++ == 25) return "]";
             return (*i == 1 ? "[" : ", ") + padded_item(after + static_cast<std::uint64_t>(*i), A(0, 0), 200 << 10);
           });
           return true;
         });
       },
       5s, "pasa de 64 MiB"},
      {"a claim of used addresses without end",
       [](Stand& st, Session&) {
         st.lie_backend([](const httplib::Request& req, httplib::Response& res) {
           if (!is_addresses(req)) return false;
           Json out = Json::object();
           for (const std::string& a : asked(req))
             out[a] = {{"used", true}, {"utxos", Json::array()}, {"txs", Json::array()}};
           fake::reply_json(res, {{"addresses", out}});
           return true;
         });
       },
       5s, "más de 10000 direcciones de"},
      {"a backend that walked \"next\" far ahead, then the truth",
       [](Stand& st, Session& session) {
         // Through a backend saying receive 0 to 3 999 are used, the state's
         // "next" says 4 000; the refresh after it hears the truth.
         static const std::set<std::string> claimed = [] {
           std::set<std::string> out;
           for (std::uint32_t i = 0; i < 4000; ++i) out.insert(A(0, i));
           return out;
         }();
         st.lie_backend([](const httplib::Request& req, httplib::Response& res) {
           if (!is_addresses(req)) return false;
           Json out = Json::object();
           for (const std::string& a : asked(req))
             out[a] = claimed.count(a) ? Json{{"used", true}, {"utxos", Json::array()}, {"txs", Json::array()}}
                                       : fake::unused_report();
           fake::reply_json(res, {{"addresses", out}});
           return true;
         });
         session.apply((*session.refresh_task())());
         EXPECT_EQ(session.state()->next.at(RECEIVE), 4000u);
         st.lie_backend({});
       },
       5s, nullptr},
      {"a backend that drips its answers: the explorer answers instead",
       [](Stand& st, Session&) {
         st.lie_backend([](const httplib::Request& req, httplib::Response& res) { return is_addresses(req) && drip(res); });
       },
       1s, nullptr},
      {"both services drip",
       [](Stand& st, Session&) {
         st.lie_backend([](const httplib::Request& req, httplib::Response& res) { return is_addresses(req) && drip(res); });
         st.lie_explorer([](const httplib::Request&, httplib::Response& res) { return drip(res); });
       },
       1s, "Tiempo de espera agotado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    Stand stand;
    Session session(http_services(stand.endpoints(c.timeout)));
    session.open(secret_of(ABANDON));
    session.apply((*session.refresh_task())());
    const WalletState truth = *session.state();

    c.tell(stand, session);
    const int threads_before = threads_now();
    stand.gauge.reset();
    ThreadPeak threads;
    const auto began = std::chrono::steady_clock::now();
    std::string refusal;
    try {
      session.apply((*session.refresh_task())());
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    const int most_threads = threads.stop() - threads_before;

    EXPECT_EQ(*session.state(), truth);
    if (c.refusal) {
      EXPECT_THAT(refusal, HasSubstr(c.refusal));
    } else {
      EXPECT_EQ(refusal, "");
    }
    EXPECT_LE(stand.gauge.most(), static_cast<int>(IN_FLIGHT)) << "requests in flight";
    EXPECT_LE(most_threads, MAX_REFRESH_THREADS) << "threads";
    EXPECT_LT(took, 60s);
    EXPECT_TRUE(test_memory::peak_below(MEMORY_LIMIT_MIB)) << test_memory::peak_rss_mib() << " MiB at the peak";
  }
}

// A payment through the whole road, sent through the stand's backend.
Payment pay(Session& session, const std::string& amount, const std::string& fee) {
  const std::optional<PaymentPlan> plan = session.plan_payment({OUTSIDE, amount, false, fee});
  return *session.sign_payment((*session.check_task(*plan))());
}

// The explorer's item for a payment of ours, unconfirmed: what each input
// spends, as Esplora lists it, and every output.
Json item_of(const Payment& p) {
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(p.tx.hex));
  Json vin = Json::array(), vout = Json::array();
  for (const Utxo& c : p.coins)
    vin.push_back({{"txid", c.txid.hex()},
                   {"vout", c.vout},
                   {"prevout", {{"value", c.value}, {"scriptpubkey_address", A(c.chain, c.index)}}}});
  for (const auto& o : tx.outputs)
    vout.push_back({{"value", o.value}, {"scriptpubkey_address", bitcoin::script_to_address(o.script).value_or("")}});
  return {{"txid", p.tx.txid.hex()}, {"vin", vin}, {"vout", vout}, {"status", {{"confirmed", false}}}};
}

// A made-up transaction paying 1 000 sat to receive 0, with 128 KiB of
// witness: its id is its true hash. Without the witness when only its id
// is wanted.
bitcoin::Transaction made_up(std::uint32_t n, bool whole) {
  bitcoin::Transaction tx;
  bitcoin::TxIn in;
  in.prevout.hash.fill(0x5a);
  in.prevout.n = n;
  if (whole) in.witness.push_back(bitcoin::Bytes(128u << 10, 0x77));
  tx.inputs.push_back(in);
  tx.outputs.push_back({1000, bitcoin::address_to_script(A(0, 0))});
  return tx;
}

// 300 made-up unconfirmed rows in the history: a speed-up reads only the
// transactions that may hang on the payment. Rows that say what they spend
// (something else) are never fetched; rows that do not say are fetched, to
// a bound past which the reading is refused.
TEST(HostileServices, HundredsOfMadeUpUnconfirmedRowsCostOnlyWhatDecidesASpeedUp) {
  constexpr std::uint32_t ROWS = 300;
  std::map<std::string, std::uint32_t> row_of;
  for (std::uint32_t n = 0; n < ROWS; ++n) row_of[bitcoin::txid(made_up(n, false))] = n;
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "rows that say what they spend" : "rows that do not say");
    TempHome home;
    Stand stand;
    Session session(http_services(stand.endpoints()));
    session.open(secret_of(ABANDON));
    session.apply((*session.refresh_task())());
    const Payment p = pay(session, "0.002", "2");
    session.sent(session.send_task(p)());

    // The backend lists the payment on receive 0, its change, and the rows.
    Json r0 = stand.report(A(0, 0));
    r0["utxos"] = Json::array();
    r0["txs"].push_back(item_of(p));
    for (const auto& [txid, n] : row_of) {
      Json in = {{"prevout", nullptr}};
      if (listed) in = {{"txid", T(7'000'000 + n)}, {"vout", 0}, {"prevout", nullptr}};
      r0["txs"].push_back({{"txid", txid},
                           {"vin", Json::array({in})},
                           {"vout", Json::array({{{"value", 1000}, {"scriptpubkey_address", A(0, 0)}}})},
                           {"status", {{"confirmed", false}}}});
    }
    stand.set_report(A(0, 0), r0);
    stand.set_report(A(1, p.change_index), {{"used", true}, {"utxos", Json::array()}, {"txs", Json::array({item_of(p)})}});
    // The made-up rows, whole, made as they are asked for.
    stand.lie_backend([&row_of](const httplib::Request& req, httplib::Response& res) {
      const auto it = row_of.find(req.get_param_value("txid"));
      if (req.get_param_value("action") != "tx" || it == row_of.end()) return false;
      fake::reply_json(res, {{"hex", test_tx::hex_of(made_up(it->second, true))}});
      return true;
    });
    session.apply((*session.refresh_task())());
    ASSERT_EQ(session.state()->txs.size(), 3 + ROWS);  // A, B, the payment and the rows

    const int fetched_before = stand.tx_requests;
    std::string refusal;
    std::optional<StuckPayment> read;
    try {
      read = (*session.stuck_task(p.tx.txid))();
    } catch (const ValueError& e) {
      refusal = e.what();
    }
    const int fetched = stand.tx_requests - fetched_before;
    if (listed) {
      ASSERT_TRUE(read.has_value()) << refusal;
      EXPECT_EQ(read->descendants, 0u);
      // The payment is recorded and its coin was checked when it was made:
      // only B, whose listing does not say what it spends, is looked at.
      EXPECT_EQ(fetched, 1);
    } else {
      EXPECT_THAT(refusal, HasSubstr("más transacciones sin confirmar de las que la red admite"));
      EXPECT_LE(fetched, 101);
    }
    EXPECT_TRUE(test_memory::peak_below(MEMORY_LIMIT_MIB)) << test_memory::peak_rss_mib() << " MiB at the peak";
  }
}

// A broadcast whose answer trickles in forever is cut by the deadline: the
// send is over (a payment can be planned again) and the user reads that the
// payment may have gone out and that the wallet should be refreshed first.
TEST(HostileServices, ABroadcastCutByTheDeadlineFreesSendingAndSaysToRefreshFirst) {
  TempHome home;
  Stand stand;
  Session session(http_services(stand.endpoints(1s)));
  session.open(secret_of(ABANDON));
  session.apply((*session.refresh_task())());
  stand.lie_backend([](const httplib::Request& req, httplib::Response& res) {
    return req.get_param_value("action") == "broadcast" && drip(res);
  });
  const Payment p = pay(session, "0.002", "2");
  const SendTask task = session.send_task(p);
  EXPECT_TRUE(session.sending());
  EXPECT_THROW(session.plan_payment({OUTSIDE, "0.001", false, "2"}), ValueError);
  const auto began = std::chrono::steady_clock::now();
  const SendOutcome outcome = task();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  try {
    session.sent(outcome);
    ADD_FAILURE() << "reported as sent";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), SENT_UNKNOWN);
  }
  EXPECT_FALSE(session.sending());
  EXPECT_TRUE(session.plan_payment({OUTSIDE, "0.001", false, "2"}).has_value());
}

}  // namespace
}  // namespace wallet
