// A stand-in for the wallet backend and the explorer on 127.0.0.1, in the
// test process, whose answers each test sets: address reports, fee answers,
// broadcast replies, total failure, and requests held until released.
// Setters and getters are safe from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "wallet_core/wallet.h"

namespace gui_test {

// An id no transaction of the tests has: a broadcast reply naming another
// transaction.
inline const std::string OTHER_TXID = "0badc0de" + std::string(56, 'e');

class FakeServices {
 public:
  FakeServices();   // listening on a free port when it returns
  ~FakeServices();  // releases held requests and stops
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // Backend root ".../wallet/api/", explorer root ".../api", short time-out.
  wallet::Endpoints endpoints() const;

  // The report for an address; others are unused.
  void set_report(const std::string& address, const wallet::Json& report);
  // The body of "?action=fees" (default {"fast": 20, "normal": 10, "slow": 5, "economy": 2}).
  void set_fees(const wallet::Json& answer);
  // The reply to "?action=broadcast" (default 200 with the "txid" of the
  // transaction received).
  void set_broadcast_reply(int status, const wallet::Json& body);
  // Serves the transaction for "?action=tx&txid=<its txid>" ({"hex": ...}).
  void add_tx(const std::string& hex);
  // Every request, backend and explorer, answers 500.
  void fail_everything(bool on);
  // While held, "?action=addresses" and "?action=broadcast" requests wait.
  void hold(bool on);
  // While on, "?action=broadcast" is taken (counted in broadcasts()) but its
  // answer trickles in, one blank every 100 ms, and never ends.
  void drip_broadcasts(bool on);

  int address_requests() const;
  int fee_requests() const;
  int held_requests() const;  // requests waiting right now
  std::vector<std::string> broadcasts() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::map<std::string, wallet::Json> reports_;
  wallet::Json fees_;
  int broadcast_status_ = 200;
  std::optional<wallet::Json> broadcast_body_;
  std::map<std::string, std::string> txs_;  // txid -> hex
  bool fail_ = false;
  bool held_ = false;
  bool drip_ = false;
  int waiting_ = 0;
  int address_requests_ = 0;
  int fee_requests_ = 0;
  std::vector<std::string> broadcasts_;

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A coin item and a transaction item paying `value` to `address`, in the
// explorer's shapes; time 0 means unconfirmed.
wallet::Json coin_item(const std::string& txid, int vout, std::int64_t value, bool confirmed);
wallet::Json receipt_tx(const std::string& txid, const std::string& address, std::int64_t value,
                        std::int64_t block_time);

}  // namespace gui_test
