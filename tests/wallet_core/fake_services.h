// Real HTTP(S) servers on 127.0.0.1 for the service and synchronisation tests:
// each serves on its own thread and records every request it receives. A test
// sets its handlers before start() and reads the record after its calls.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wallet_core/json_text.h"
#include "wallet_core/remote/services.h"

namespace fake {

using wallet::Json;

// One request as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string action;  // the "action" query parameter, if any
  std::string body;
  std::string content_type;
  std::string user_agent;
};

// Holds handlers back until the test releases them (or a long safety limit
// passes), to play a server that stops answering.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Binds a free port on 127.0.0.1 and returns it (-1 when none), with a listen
// queue deeper than the library's 5 and workers enough for many kept-alive
// connections: a wallet or a backend asking many things at once would
// otherwise see connections dropped and retried a second later, or waiting
// for a worker.
inline int bind_deep(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  auto listening = std::make_shared<int>(-1);
  server.set_socket_options([listening](int sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen() again on a listening socket only changes its queue's length.
  if (port > 0 && *listening >= 0) ::listen(*listening, 1024);
  return port;
}

class TestServer {
 public:
  // Plain http, or https with the given certificate and key files.
  TestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") { record(); }
  TestServer(const std::string& cert, const std::string& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), scheme_("https") {
    if (!server_->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
    record();
  }
  ~TestServer() {
    gate_.release();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& http() { return *server_; }
  Gate& gate() { return gate_; }

  // Binds a free port on 127.0.0.1 (bind_deep) and serves until destroyed.
  void start() {
    port_ = bind_deep(*server_);
    if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the loop runs; wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Seen> seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Seen& s : seen()) out.push_back(s.path);
    return out;
  }

 private:
  // A request is recorded as it arrives, so that one the server never
  // answers still counts; its body, read later, is added before the answer.
  void record() {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(m_);
      open_[&req] = seen_.size();
      seen_.push_back({req.method, req.path, req.get_param_value("action"), "", req.get_header_value("Content-Type"),
                       req.get_header_value("User-Agent")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(m_);
      if (const auto it = open_.find(&req); it != open_.end()) {
        seen_[it->second].body = req.body;
        open_.erase(it);
      }
    });
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  Gate gate_;
  mutable std::mutex m_;
  std::vector<Seen> seen_;
  std::map<const httplib::Request*, std::size_t> open_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, and
// held for the object's life so that no one else can take it.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("could not reserve a port");
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A bare TCP server on 127.0.0.1 that answers every connection with the same
// canned bytes, for status lines no HTTP library would write.
class RawServer {
 public:
  explicit RawServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("could not listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Service roots for a test, with a time-out in seconds.
inline wallet::Endpoints endpoints(const std::string& api, const std::string& esplora, int timeout = 5) {
  wallet::Endpoints ep;
  ep.api = api;
  ep.esplora = esplora;
  ep.timeout = std::chrono::seconds(timeout);
  return ep;
}

inline void reply_json(httplib::Response& res, const Json& v, int status = 200) {
  res.status = status;
  res.set_content(wallet::dump_json(v), "application/json");
}

inline Json unused_report() { return Json::parse(R"({"used": false, "utxos": [], "txs": []})"); }

// What an address has seen, as both the backend and the explorer tell it.
using Reports = std::map<std::string, Json>;  // address -> {"used", "utxos", "txs"}

// The backend's address action over reports; an address not listed is unused.
inline void serve_backend(TestServer& s, std::shared_ptr<const Reports> reports) {
  s.http().Post("/wallet/api/", [reports](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("action") != "addresses") return reply_json(res, Json::object(), 404);
    const Json asked = Json::parse(req.body);
    Json out = Json::object();
    for (const Json& a : asked.at("addresses")) {
      const auto it = reports->find(a.get<std::string>());
      out[a.get<std::string>()] = it == reports->end() ? unused_report() : it->second;
    }
    Json answer = Json::object();
    answer["addresses"] = out;
    reply_json(res, answer);
  });
}

// The explorer's address endpoints over the same reports: "tx_count" is the
// number of transactions, split between chain and mempool like Esplora does.
inline void serve_explorer(TestServer& s, std::shared_ptr<const Reports> reports) {
  auto report_of = [reports](const std::string& a) {
    const auto it = reports->find(a);
    return it == reports->end() ? unused_report() : it->second;
  };
  s.http().Get(R"(/api/address/([^/]+))", [report_of](const httplib::Request& req, httplib::Response& res) {
    const Json r = report_of(req.matches[1]);
    std::int64_t chain = 0, mempool = 0;
    for (const Json& tx : r["txs"]) (tx["status"]["confirmed"].get<bool>() ? chain : mempool)++;
    // A used address always has at least one transaction.
    if (r["used"].get<bool>() && chain + mempool == 0) mempool = 1;
    Json info = Json::parse(R"({"address": "", "chain_stats": {"funded_txo_count": 0, "tx_count": 0},
                                "mempool_stats": {"funded_txo_count": 0, "tx_count": 0}})");
    info["address"] = std::string(req.matches[1]);
    info["chain_stats"]["tx_count"] = chain;
    info["mempool_stats"]["tx_count"] = mempool;
    reply_json(res, info);
  });
  s.http().Get(R"(/api/address/([^/]+)/utxo)", [report_of](const httplib::Request& req, httplib::Response& res) {
    reply_json(res, report_of(req.matches[1])["utxos"]);
  });
  // The history paged as Esplora pages it: unconfirmed ones first (at most
  // 50), then the confirmed ones 25 at a time, each page after a txid seen.
  const auto split = [report_of](const std::string& a) {
    std::pair<Json, Json> lists{Json::array(), Json::array()};  // unconfirmed, confirmed
    const Json report = report_of(a);
    for (const Json& tx : report["txs"])
      (tx["status"]["confirmed"].get<bool>() ? lists.second : lists.first).push_back(tx);
    return lists;
  };
  const auto slice = [](const Json& list, std::size_t from, std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = from; i < list.size() && i < from + n; ++i) out.push_back(list[i]);
    return out;
  };
  s.http().Get(R"(/api/address/([^/]+)/txs)", [split, slice](const httplib::Request& req, httplib::Response& res) {
    const auto [pool, chain] = split(req.matches[1]);
    Json out = slice(pool, 0, 50);
    for (const Json& tx : slice(chain, 0, 25)) out.push_back(tx);
    reply_json(res, out);
  });
  s.http().Get(R"(/api/address/([^/]+)/txs/chain/([0-9a-f]{64}))",
               [split, slice](const httplib::Request& req, httplib::Response& res) {
                 const Json chain = split(req.matches[1]).second;
                 // As Esplora does, a cursor it does not know (or one that
                 // is unconfirmed) gives an empty page.
                 for (std::size_t i = 0; i < chain.size(); ++i)
                   if (chain[i]["txid"] == req.matches[2].str()) return reply_json(res, slice(chain, i + 1, 25));
                 reply_json(res, Json::array());
               });
}

// A self-signed certificate for 127.0.0.1 made with the openssl tool in a
// fresh temporary directory, removed with the object.
class SelfSignedCert {
 public:
  SelfSignedCert() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvale-tls-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key() + "' -out '" + cert() +
                            "' -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1"
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
  ~SelfSignedCert() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string cert() const { return (dir_ / "cert.pem").string(); }
  std::string key() const { return (dir_ / "key.pem").string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace fake
