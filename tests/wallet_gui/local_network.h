// The real local services for a window test, each a child process on a free
// port: the simulated chain and the wallet backend in front of it, with its
// admin routes to pay an address and mine a block. Payments and blocks made
// here show at the very next refresh: the backend reuses no address answer.
// Interface thread only.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include <httplib.h>

#include "e2e/service_process.h"
#include "wallet_core/wallet.h"

namespace gui_test {

class LocalNetwork {
 public:
  // The roots the window is given.
  wallet::Endpoints endpoints() const {
    wallet::Endpoints ep;
    ep.api = backend_.url() + "/wallet/api/";
    ep.esplora = chain_.url() + "/api";
    ep.timeout = std::chrono::seconds(10);
    return ep;
  }
  // Pays value satoshis to address from outside the wallet, in a block or
  // left in the mempool; the payment's txid.
  std::string pay(const std::string& address, std::int64_t value, bool confirmed) {
    return post("/admin/pay", {{"address", address}, {"value", value}, {"confirmed", confirmed}})
        .at("txid")
        .get<std::string>();
  }
  // Confirms everything in the mempool in a new block.
  void mine() { post("/admin/mine", wallet::Json::object()); }
  // The chain's view of a transaction, or null when it does not know it.
  wallet::Json chain_tx(const std::string& txid) const {
    httplib::Client cli("127.0.0.1", chain_.port());
    auto res = cli.Get("/api/tx/" + txid);
    if (!res) throw std::runtime_error("chain: no answer");
    return res->status == 200 ? wallet::Json::parse(res->body) : wallet::Json();
  }

 private:
  wallet::Json post(const std::string& path, const wallet::Json& body) {
    httplib::Client cli("127.0.0.1", chain_.port());
    cli.set_read_timeout(30, 0);
    auto res = cli.Post(path, wallet::dump_json(body), "application/json");
    if (!res || res->status != 200) throw std::runtime_error(path + ": no good answer");
    return wallet::Json::parse(res->body);
  }

  ServiceProcess chain_{CHAIN_SIM_EXE, {"--port", "0"}};
  ServiceProcess backend_{WALLET_BACKEND_EXE,
                          {"--port", "0", "--upstream", chain_.url() + "/api", "--address-ttl-ms", "0"}};
};

}  // namespace gui_test
