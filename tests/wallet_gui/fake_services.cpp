/*
 * Runs a small HTTP server on its own thread inside the test process and answers the wallet's
 * requests from state the test sets. The request handlers and the public setters and getters share
 * that state under one mutex, so a change shows in the next request that reads it. A held request
 * waits on a condition variable, which gives up the mutex meanwhile, so the test can still read
 * counters or release it. The constructor returns once the server runs; the destructor frees held
 * requests before stopping it.
 */
#include "fake_services.h"

#include <stdexcept>

namespace gui_test {

using wallet::Json;

FakeServices::FakeServices() : fees_({{"fast", 20}, {"normal", 10}, {"slow", 5}, {"economy", 2}}) {
  // Captured by value below, because the handlers outlive this constructor.
  auto json_reply = [](httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(wallet::dump_json(body), "application/json");
  };

  server_.Post("/wallet/api/", [this, json_reply](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    // Decided before the action is read, so a request failed here counts neither in
    // address_requests() nor in broadcasts().
    if (fail_) return json_reply(res, 500, {{"error", "fallo simulado"}});
    const std::string action = req.get_param_value("action");
    if (action == "addresses") {
      ++address_requests_;
      ++waiting_;
      // waiting_ is raised before the wait and lowered after it, both under the lock, so
      // held_requests() counts exactly the requests parked here or in the broadcast branch.
      released_.wait(lock, [this] { return !held_; });
      --waiting_;
      Json body = Json::parse(req.body);
      Json out = Json::object();
      for (const auto& a : body.at("addresses")) {
        auto it = reports_.find(a.get<std::string>());
        out[a.get<std::string>()] =
            it != reports_.end() ? it->second : Json{{"used", false}, {"utxos", Json::array()}, {"txs", Json::array()}};
      }
      return json_reply(res, 200, {{"addresses", out}});
    }
    if (action == "broadcast") {
      ++waiting_;
      released_.wait(lock, [this] { return !held_; });
      --waiting_;
      const std::string hex = Json::parse(req.body).at("hex").get<std::string>();
      broadcasts_.push_back(hex);
      if (drip_) {
        // The provider runs after this handler has returned, so it touches no member and needs no
        // lock. At sent == 0 it writes "{" at once, then one blank per 100 ms; at 600 bytes, after
        // about a minute, it returns false and the transfer is aborted with the JSON still
        // incomplete.
        res.set_chunked_content_provider("application/json", [](std::size_t sent, httplib::DataSink& sink) {
          if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return sent < 600 && sink.write(sent == 0 ? "{" : " ", 1);
        });
        return;
      }
      if (broadcast_body_) return json_reply(res, broadcast_status_, *broadcast_body_);
      return json_reply(res, 200, {{"txid", bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex)))}});
    }
    json_reply(res, 400, {{"error", "acción desconocida"}});
  });
  server_.Get("/wallet/api/", [this, json_reply](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const std::string action = req.get_param_value("action");
    if (!fail_ && action == "tx") {
      const auto it = txs_.find(req.get_param_value("txid"));
      if (it == txs_.end()) return json_reply(res, 404, {{"error", "transacción desconocida"}});
      return json_reply(res, 200, {{"hex", it->second}});
    }
    // Counted before the failure check, so a fee request answered with 500 still counts.
    if (action == "fees") ++fee_requests_;
    if (fail_ || action != "fees") return json_reply(res, 500, {{"error", "fallo"}});
    json_reply(res, 200, fees_);
  });
  // The explorer is only asked when the backend fails; here it fails too.
  server_.Get("/api/.*", [json_reply](const httplib::Request&, httplib::Response& res) {
    json_reply(res, 500, {{"error", "explorador caído"}});
  });

  // Binding comes before the thread starts, so port_ is fixed by the time endpoints() can be
  // called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free port on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() {
  // Must come first: a handler still waiting on released_ would keep the server from finishing,
  // and the join below would hang.
  hold(false);
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

wallet::Endpoints FakeServices::endpoints() const {
  wallet::Endpoints ep;
  ep.api = "http://127.0.0.1:" + std::to_string(port_) + "/wallet/api/";
  ep.esplora = "http://127.0.0.1:" + std::to_string(port_) + "/api";
  ep.timeout = std::chrono::seconds(10);
  return ep;
}

void FakeServices::set_report(const std::string& address, const Json& report) {
  std::lock_guard lock(mu_);
  reports_[address] = report;
}
void FakeServices::set_fees(const Json& answer) {
  std::lock_guard lock(mu_);
  fees_ = answer;
}
void FakeServices::set_broadcast_reply(int status, const Json& body) {
  std::lock_guard lock(mu_);
  broadcast_status_ = status;
  broadcast_body_ = body;
}
void FakeServices::add_tx(const std::string& hex) {
  std::lock_guard lock(mu_);
  txs_[bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex)))] = hex;
}
void FakeServices::fail_everything(bool on) {
  std::lock_guard lock(mu_);
  fail_ = on;
}
void FakeServices::drip_broadcasts(bool on) {
  std::lock_guard lock(mu_);
  drip_ = on;
}
void FakeServices::hold(bool on) {
  {
    // The flag changes under the lock so that a handler between its check and its wait cannot miss
    // the wake-up; all are notified because several requests may be parked.
    std::lock_guard lock(mu_);
    held_ = on;
  }
  released_.notify_all();
}
int FakeServices::address_requests() const {
  std::lock_guard lock(mu_);
  return address_requests_;
}
int FakeServices::fee_requests() const {
  std::lock_guard lock(mu_);
  return fee_requests_;
}
int FakeServices::held_requests() const {
  std::lock_guard lock(mu_);
  return waiting_;
}
std::vector<std::string> FakeServices::broadcasts() const {
  std::lock_guard lock(mu_);
  return broadcasts_;
}

Json coin_item(const std::string& txid, int vout, std::int64_t value, bool confirmed) {
  return {{"txid", txid}, {"vout", vout}, {"value", value}, {"status", {{"confirmed", confirmed}}}};
}

// The input's prevout is null, so the transaction names no address as its payer. With block_time 0
// the status has no "block_time" key at all, rather than a zero.
Json receipt_tx(const std::string& txid, const std::string& address, std::int64_t value, std::int64_t block_time) {
  Json status = {{"confirmed", block_time != 0}};
  if (block_time != 0) status["block_time"] = block_time;
  return {{"txid", txid},
          {"vin", Json::array({{{"prevout", nullptr}}})},
          {"vout", Json::array({{{"value", value}, {"scriptpubkey_address", address}}})},
          {"status", status}};
}

}  // namespace gui_test
