// The session's tests share this: services answered from memory, in the test
// process, and a session over them in a temporary HOME with the reference
// account funded by real transactions. Services are safe from any thread;
// the fixture belongs to the test's thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "funding_tx.h"
#include "temp_home.h"
#include "txid_text.h"
#include "wallet_core/wallet.h"

namespace wallet::session_test {

inline const std::string ABANDON =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline const std::string BIP84_RECEIVE_0 = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";
inline const std::string OUTSIDE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
inline const std::string BAD_PASSWORD = "La contraseña debe tener 8+ caracteres y coincidir";
// The reference account; built once, as deriving it is slow.
inline const Account& reference() {
  static const Account acc{ABANDON};
  return acc;
}
// The transactions that fund the reference account (see SessionTest).
inline const bitcoin::Transaction FUND_A = test_tx::funding(BIP84_RECEIVE_0, 1000000, 0xaa);
inline const bitcoin::Transaction FUND_B = test_tx::funding(reference().address(0, 2), 500000, 0xbb);
inline const std::string TX_A = bitcoin::txid(FUND_A), TX_B = bitcoin::txid(FUND_B);

// A value as it arrives over the wire: written and read again, so that
// numbers take the types the parser gives them.
inline Json wire(const Json& v) { return parse_json(dump_json(v)); }

// The outside services, answered from memory. Safe from any thread, as the
// session's tasks require.
class MemoryServices final : public Services {
 public:
  void set_report(const std::string& address, const Json& report) {
    std::lock_guard lock(mu_);
    reports_[address] = report;
  }
  void set_fees(const Json& answer) {
    std::lock_guard lock(mu_);
    fees_ = answer;
  }
  // What broadcast answers; by default the transaction's own id.
  void set_txid(const std::string& txid) {
    std::lock_guard lock(mu_);
    txid_ = txid;
  }
  // What prev_tx answers for txid: tx (a liar may give another one).
  void set_prev_tx(const std::string& txid, const bitcoin::Transaction& tx) {
    std::lock_guard lock(mu_);
    prev_[txid] = tx;
  }
  void add_prev_tx(const bitcoin::Transaction& tx) { set_prev_tx(bitcoin::txid(tx), tx); }
  int prev_tx_requests() const {
    std::lock_guard lock(mu_);
    return prev_requests_;
  }
  void fail_with(const std::string& what) {
    std::lock_guard lock(mu_);
    failure_ = what;
  }
  // Broadcasts alone are refused with these words (the backend's); empty:
  // taken again.
  void refuse_broadcasts(const std::string& why) {
    std::lock_guard lock(mu_);
    refusal_ = why;
  }
  std::vector<std::string> broadcasts() const {
    std::lock_guard lock(mu_);
    return broadcasts_;
  }

  AddressReports fetch_addrs_in(RefreshScope& scope, const std::vector<std::string>& addrs,
                                SendGate* gate) const override {
    if (gate && !gate->wait()) throw RequestDropped();
    return read_reports(fetch_addrs(addrs), addrs, scope.kept());
  }
  // The reports of addrs as the backend's "addresses" member would hold them.
  Json fetch_addrs(const std::vector<std::string>& addrs) const {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) throw NetworkError(failure_);
    Json out = Json::object();
    for (const std::string& a : addrs) {
      const auto it = reports_.find(a);
      out[a] =
          it != reports_.end() ? it->second : Json{{"used", false}, {"utxos", Json::array()}, {"txs", Json::array()}};
    }
    return wire(out);
  }
  Json fees() const override {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) throw NetworkError(failure_);
    return wire(fees_);
  }
  std::string broadcast(const std::string& hex) const override {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) throw ValueError(failure_);
    if (!refusal_.empty()) throw ValueError(refusal_);
    broadcasts_.push_back(hex);
    if (txid_) return *txid_;
    return bitcoin::txid(bitcoin::parse(bitcoin::from_hex(hex)));
  }
  bitcoin::Transaction prev_tx(const std::string& txid) const override {
    std::lock_guard lock(mu_);
    ++prev_requests_;
    if (!failure_.empty()) throw NetworkError(failure_);
    const auto it = prev_.find(txid);
    if (it == prev_.end()) throw HttpError(404, "Not Found", "");
    return it->second;
  }
  std::string tx_page_url(const std::string& txid) const override { return "memoria://tx/" + txid; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Json> reports_;
  Json fees_ = {{"fast", 20}, {"normal", 10}, {"slow", 5}, {"economy", 2}};
  std::optional<std::string> txid_;
  std::map<std::string, bitcoin::Transaction> prev_;
  mutable int prev_requests_ = 0;
  std::string failure_;
  std::string refusal_;
  mutable std::vector<std::string> broadcasts_;
};

// An address report with one coin received by one transaction (time 0:
// unconfirmed), in the explorer's shapes.
inline Json receipt(const std::string& txid, const std::string& address, std::int64_t value, std::int64_t time) {
  Json status = {{"confirmed", time != 0}};
  if (time != 0) status["block_time"] = time;
  Json coin = {{"txid", txid}, {"vout", 0}, {"value", value}, {"status", {{"confirmed", time != 0}}}};
  Json tx = {{"txid", txid},
             {"vin", Json::array({{{"prevout", nullptr}}})},
             {"vout", Json::array({{{"value", value}, {"scriptpubkey_address", address}}})},
             {"status", status}};
  return {{"used", true}, {"utxos", Json::array({coin})}, {"txs", Json::array({tx})}};
}

inline std::string upper_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline WalletSecret secret_of(const std::string& m, const std::string& p = "") {
  return {bitcoin::SecureString(m.data(), m.size()), bitcoin::SecureString(p.data(), p.size())};
}

// A session over MemoryServices in a temporary HOME. The reference account
// holds 1 000 000 sat confirmed at receive 0 and 500 000 unconfirmed at
// receive 2, each from a real transaction the services also serve.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    services->add_prev_tx(FUND_A);
    services->add_prev_tx(FUND_B);
    services->set_report(acc.address(0, 0), receipt(TX_A, acc.address(0, 0), 1000000, 1700000000));
    services->set_report(acc.address(0, 2), receipt(TX_B, acc.address(0, 2), 500000, 0));
  }
  Snapshot refresh() {
    std::optional<RefreshTask> task = session.refresh_task();
    if (!task) throw std::logic_error("locked");
    Snapshot s = (*task)();
    session.apply(s);
    return s;
  }
  void write_file(const std::string& text) {
    std::filesystem::create_directories(DATA_DIR());
    std::ofstream(WALLET_FILE(), std::ios::binary) << text;
  }

  TempHome home;
  const Account acc{ABANDON};
  std::shared_ptr<MemoryServices> services = std::make_shared<MemoryServices>();
  Session session{services};
};

// An open session after one refresh; payments go through the whole road
// that the window takes, on the test's thread.
class PaymentTest : public SessionTest {
 protected:
  void SetUp() override {
    session.open(secret_of(ABANDON));
    refresh();
  }
  PaymentPlan plan(const std::string& amount, const std::string& fee, bool all = false,
                   const std::string& to = OUTSIDE) {
    std::optional<PaymentPlan> p = session.plan_payment({to, amount, all, fee});
    if (!p) throw std::logic_error("no plan");
    return *p;
  }
  // Plan, coin check and signing.
  Payment prepare(const std::string& amount, const std::string& fee, bool all = false,
                  const std::string& to = OUTSIDE) {
    std::optional<CoinCheckTask> check = session.check_task(plan(amount, fee, all, to));
    if (!check) throw std::logic_error("locked");
    std::optional<Payment> p = session.sign_payment((*check)());
    if (!p) throw std::logic_error("locked");
    return *p;
  }
  // prepare, broadcast and sent: what a confirmed payment does.
  Payment pay(const std::string& amount, const std::string& fee, bool all = false) {
    Payment p = prepare(amount, fee, all);
    session.sent(session.send_task(p)());
    return p;
  }
};

}  // namespace wallet::session_test
