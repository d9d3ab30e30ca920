// An Esplora explorer stood in for on 127.0.0.1, for tests and benchmarks of
// the backend against histories longer than the simulated chain can hold:
// every address is answered by a rule (how many confirmed transactions it
// has), its transactions are made up on the fly, each of a chosen size, and
// paged as Esplora pages them (the newest 25 first, then 25 after each txid
// seen; a cursor it does not hold ends the list). Each answer can be delayed
// (an upstream far away), the whole can answer 429 past a number of calls a
// second, and the calls are counted by kind and by path. Addresses are the
// fresh_address(tag, i) kind, whose tag and index the rule reads.
// Construct and use from one thread; the server runs on threads of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "bitcoin/transaction.h"
#include "services/chain_sim/chain_server.h"

class EsploraStandIn {
 public:
  struct Options {
    // Confirmed transactions of the address fresh_address(tag, i); 0: unused.
    std::function<std::uint32_t(std::uint32_t tag, std::uint32_t i)> history = [](std::uint32_t, std::uint32_t) {
      return 0u;
    };
    std::size_t item_bytes = 1000;         // each transaction item's JSON, about
    std::chrono::milliseconds delay{0};    // before each answer
    int limit_per_s = 0;                   // past this many calls in a second, 429; 0: never
    std::string retry_after = "300";       // what a 429 names
    std::size_t threads = 192;             // answers at once (the backend keeps up to 96 connections)
    std::uint32_t overstated = 0;          // added to every used address's count in its summary (a liar)
  };

  explicit EsploraStandIn(Options options) : o_(std::move(options)), limit_per_s_(o_.limit_per_s) {
    server_.new_task_queue = [n = o_.threads] { return new httplib::ThreadPool(n); };
    server_.set_keep_alive_max_count(1 << 20);
    server_.set_keep_alive_timeout(60);
    server_.set_tcp_nodelay(true);  // as a real explorer answers: no wait for a delayed ACK
    const std::string family = R"(/api/address/([a-z0-9]{14,90}))";
    server_.Get(family, [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, "summary", [&](const Address& a) { return summary(a); });
    });
    server_.Get(family + "/utxo", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, "utxo", [&](const Address& a) { return utxo(a); });
    });
    server_.Get(family + "/txs", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, "first", [&](const Address& a) { return page(a, a.count); });
    });
    server_.Get(family + "/txs/chain/([0-9a-fA-F]{64})", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, "page", [&](const Address& a) { return page(a, after(a, req.matches[2].str())); });
    });
    server_.Get("/api/v1/fees/recommended", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, "fees", [](const Address&) {
        return std::string(R"({"fastestFee": 3, "halfHourFee": 2, "hourFee": 1, "economyFee": 1})");
      });
    });
    server_.Post("/api/tx", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts;
      try {
        res.set_content(bitcoin::txid(bitcoin::parse(bitcoin::from_hex(req.body))), "text/plain");
      } catch (const std::exception&) {
        res.status = 400;
        res.set_content("TX decode failed", "text/plain");
      }
    });
    port_ = services::bind_deep(server_, "127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EsploraStandIn() {
    server_.stop();
    thread_.join();
  }
  EsploraStandIn(const EsploraStandIn&) = delete;
  EsploraStandIn& operator=(const EsploraStandIn&) = delete;

  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  // From now on, 429 past this many calls in a second (0: never).
  void limit(int per_s) { limit_per_s_ = per_s; }

  // Calls answered (429s included) for one kind: "summary", "utxo", "first",
  // "page", "fees"; and for one address's summary, coins and first page.
  int calls(const std::string& kind) {
    std::lock_guard lock(mu_);
    return by_kind_[kind];
  }
  int calls_for(const std::string& address) {
    std::lock_guard lock(mu_);
    return by_address_[address];
  }

  std::atomic<int> total{0}, refused{0}, posts{0};
  std::atomic<int> at_once{0}, most_at_once{0};

 private:
  struct Address {
    std::string text;
    std::string script;  // its output script, in hex
    std::uint32_t tag = 0, index = 0, count = 0;
  };

  // The txid of the k-th (oldest first) transaction of a: it spells a's tag
  // and index and k, so that a cursor says where it stands.
  static std::string txid(const Address& a, std::uint32_t k) {
    bitcoin::Bytes b(32, 0x7e);
    for (int n = 0; n < 4; ++n) {
      b[n] = static_cast<std::uint8_t>(a.tag >> (8 * n));
      b[4 + n] = static_cast<std::uint8_t>(a.index >> (8 * n));
      b[8 + n] = static_cast<std::uint8_t>(k >> (8 * n));
    }
    return bitcoin::to_hex(b);
  }

  // Where the page after cursor starts: its k, or 0 (none) when a's
  // transactions do not hold it.
  static std::uint32_t after(const Address& a, const std::string& cursor) {
    const bitcoin::Bytes b = bitcoin::from_hex(bitcoin::ascii_lower(cursor));
    std::uint32_t k = 0;
    for (int n = 0; n < 4; ++n) k |= static_cast<std::uint32_t>(b[8 + n]) << (8 * n);
    return txid(a, k) == bitcoin::ascii_lower(cursor) && k < a.count ? k : 0;
  }

  // The k-th transaction spends the coin of the one before (the first, a coin
  // from elsewhere) and pays the address a new one: only the newest is unspent.
  std::string item(const Address& a, std::uint32_t k) const {
    std::string out = R"({"txid":")" + txid(a, k) + R"(","version":2,"locktime":0,"vin":[{"txid":")" +
                      (k > 0 ? txid(a, k - 1) : std::string(64, 'b')) +
                      R"(","vout":0,"prevout":{"scriptpubkey_type":"v0_p2wpkh","value":)" +
                      std::to_string(k > 0 ? 10000 + k - 1 : 20000) + R"(},"witness":[")";
    const std::size_t tail = 270 + a.text.size() + a.script.size();
    out += std::string(o_.item_bytes > out.size() + tail ? o_.item_bytes - out.size() - tail : 16, 'c');
    out += R"("],"is_coinbase":false,"sequence":4294967293}],"vout":[{"scriptpubkey":")" + a.script +
           R"(","scriptpubkey_type":"v0_p2wpkh","scriptpubkey_address":")" +
           a.text + R"(","value":)" + std::to_string(10000 + k) + R"(}],"size":222,"weight":561,"fee":141,)" +
           R"("status":{"confirmed":true,"block_height":)" + std::to_string(100000 + k) +
           R"(,"block_hash":")" + std::string(64, 'd') + R"(","block_time":)" + std::to_string(1600000000 + k) +
           "}}";
    return out;
  }

  // Up to 25 confirmed before the k-th, newest first.
  std::string page(const Address& a, std::uint32_t before) const {
    std::string out = "[";
    for (std::uint32_t k = before, n = 0; k > 0 && n < 25; --k, ++n) {
      if (n) out += ',';
      out += item(a, k - 1);
    }
    return out + "]";
  }

  std::string summary(const Address& a) const {
    const std::string n = std::to_string(a.count + (a.count ? o_.overstated : 0));
    return R"({"address":")" + a.text + R"(","chain_stats":{"funded_txo_count":)" + n +
           R"(,"funded_txo_sum":1,"spent_txo_count":0,"spent_txo_sum":0,"tx_count":)" + n +
           R"(},"mempool_stats":{"funded_txo_count":0,"funded_txo_sum":0,"spent_txo_count":0,)"
           R"("spent_txo_sum":0,"tx_count":0}})";
  }

  static std::string utxo(const Address& a) {
    if (a.count == 0) return "[]";
    return R"([{"txid":")" + txid(a, a.count - 1) + R"(","vout":0,"status":{"confirmed":true,"block_height":)" +
           std::to_string(100000 + a.count - 1) + R"(},"value":)" + std::to_string(10000 + a.count - 1) + "}]";
  }

  template <class Body>
  void answer(const httplib::Request& req, httplib::Response& res, const std::string& kind, Body body) {
    const int now = ++at_once;
    for (int m = most_at_once; now > m && !most_at_once.compare_exchange_weak(m, now);) {}
    ++total;
    Address a;
    if (req.matches.size() > 1) {
      a.text = req.matches[1].str();
      try {
        const bitcoin::Bytes script = bitcoin::address_to_script(a.text);
        a.script = bitcoin::to_hex(script);
        for (int n = 0; n < 4 && script.size() >= 10; ++n) {
          a.tag |= static_cast<std::uint32_t>(script[2 + n]) << (8 * n);
          a.index |= static_cast<std::uint32_t>(script[6 + n]) << (8 * n);
        }
      } catch (const std::exception&) {
      }
      a.count = o_.history(a.tag, a.index);
    }
    bool limited = false;
    {
      std::lock_guard lock(mu_);
      ++by_kind_[kind];
      if (kind != "page") ++by_address_[a.text];
      const int per_s = limit_per_s_;
      if (per_s > 0) {
        const auto t = std::chrono::steady_clock::now();
        while (!window_.empty() && t - window_.front() > std::chrono::seconds(1)) window_.pop_front();
        window_.push_back(t);
        limited = window_.size() > static_cast<std::size_t>(per_s);
      }
    }
    if (o_.delay.count() > 0) std::this_thread::sleep_for(o_.delay);
    if (limited) {
      ++refused;
      res.status = 429;
      res.set_header("Retry-After", o_.retry_after);
      res.set_content("Too Many Requests", "text/plain");
    } else {
      res.set_content(body(a), "application/json");
    }
    --at_once;
  }

  const Options o_;
  std::atomic<int> limit_per_s_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, int> by_kind_, by_address_;
  std::deque<std::chrono::steady_clock::time_point> window_;
};
