// A small chain of real transactions that the in-process services describe
// as the explorer would: address reports with coins and history, and every
// transaction served whole; lies about coins' values can be told on top.
// For the session's tests; the test's thread only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wallet_core/session_fixture.h"

namespace wallet::session_test {

// The chain as the services will describe it: transactions, which of them
// are confirmed, and the lies told about coins' values.
class World {
 public:
  void add(const bitcoin::Transaction& tx, bool confirmed) {
    txs_.push_back(tx);
    if (confirmed) confirmed_.insert(bitcoin::txid(tx));
  }
  void lie_about_value(const std::string& txid, std::uint32_t vout, std::int64_t said) { said_[{txid, vout}] = said; }

  // Every address of the account's first indexes that the world touches
  // gets its report; every transaction is served whole.
  void publish(MemoryServices& services, const Account& acc) const {
    for (const auto& tx : txs_) services.add_prev_tx(tx);
    for (int chain = 0; chain < 2; ++chain)
      for (std::uint32_t i = 0; i < 10; ++i) {
        const std::string a = acc.address(chain, i);
        if (const std::optional<Json> r = report(a)) services.set_report(a, *r);
      }
  }

 private:
  const bitcoin::Transaction* find(const std::string& txid) const {
    for (const auto& tx : txs_)
      if (bitcoin::txid(tx) == txid) return &tx;
    return nullptr;
  }
  bool spent(const std::string& txid, std::uint32_t vout) const {
    for (const auto& tx : txs_)
      for (const auto& in : tx.inputs)
        if (bitcoin::hash_to_display_hex(in.prevout.hash) == txid && in.prevout.n == vout) return true;
    return false;
  }
  static std::string address_of(const bitcoin::Bytes& script) {
    return bitcoin::script_to_address(script).value_or("");
  }
  // An explorer transaction item for tx.
  Json item(const bitcoin::Transaction& tx) const {
    const std::string id = bitcoin::txid(tx);
    const bool confirmed = confirmed_.count(id) > 0;
    Json vin = Json::array();
    for (const auto& in : tx.inputs) {
      const bitcoin::Transaction* prev = find(bitcoin::hash_to_display_hex(in.prevout.hash));
      if (!prev || in.prevout.n >= prev->outputs.size()) {
        vin.push_back({{"prevout", nullptr}});
        continue;
      }
      const auto& out = prev->outputs[in.prevout.n];
      vin.push_back({{"prevout", {{"value", out.value}, {"scriptpubkey_address", address_of(out.script)}}}});
    }
    Json vout = Json::array();
    for (const auto& out : tx.outputs)
      vout.push_back({{"value", out.value}, {"scriptpubkey_address", address_of(out.script)}});
    Json status = {{"confirmed", confirmed}};
    if (confirmed) status["block_time"] = 1700000000;
    return {{"txid", id}, {"vin", vin}, {"vout", vout}, {"status", status}};
  }
  std::optional<Json> report(const std::string& address) const {
    const bitcoin::Bytes script = bitcoin::address_to_script(address);
    Json utxos = Json::array(), items = Json::array();
    for (const auto& tx : txs_) {
      const std::string id = bitcoin::txid(tx);
      bool touches = false;
      for (std::uint32_t v = 0; v < tx.outputs.size(); ++v) {
        if (tx.outputs[v].script != script) continue;
        touches = true;
        if (spent(id, v)) continue;
        const auto lie = said_.find({id, v});
        utxos.push_back({{"txid", id},
                         {"vout", v},
                         {"value", lie == said_.end() ? tx.outputs[v].value : lie->second},
                         {"status", {{"confirmed", confirmed_.count(id) > 0}}}});
      }
      for (const auto& in : tx.inputs) {
        const bitcoin::Transaction* prev = find(bitcoin::hash_to_display_hex(in.prevout.hash));
        if (prev && in.prevout.n < prev->outputs.size() && prev->outputs[in.prevout.n].script == script) touches = true;
      }
      if (touches) items.push_back(item(tx));
    }
    if (items.empty()) return std::nullopt;
    return Json{{"used", true}, {"utxos", utxos}, {"txs", items}};
  }

  std::vector<bitcoin::Transaction> txs_;
  std::set<std::string> confirmed_;
  std::map<std::pair<std::string, std::uint32_t>, std::int64_t> said_;
};

}  // namespace wallet::session_test
