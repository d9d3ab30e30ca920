// Reading the answers that carry address reports, coins and transactions
// into records as their text streams in (json_stream.h): only the members
// the wallet reads are told, each is checked as it comes, and every record
// is charged to the refresh's budget (kept_budget.h) as it is made. Members
// that are not read are skipped unseen, however large. Internal to
// wallet_core; one reader per answer, one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/kept_budget.h"
#include "wallet_core/remote/reports.h"

namespace wallet::detail {

class ReportsReader final : public JsonReader {
 public:
  enum class Shape {
    // The backend's answer, {"addresses": {address: report, ...}, ...}. An
    // answer that is no object or has no "addresses" is a failed backend
    // (ValueError, from finish()); a report of the wrong shape is a fault of
    // its address, found when the scan reads it (AddressReports::at), as is
    // an "addresses" that is no object.
    backend_answer,
    // {address: report, ...}: what fetch_addrs answers with.
    reports,
    // One page of an address's history: [transaction item, ...], each
    // handed to on_tx as it ends.
    tx_page,
    // An address's coins: [coin item, ...].
    coin_list,
    // An explorer's address summary: its two "tx_count" figures.
    summary,
  };

  // Reads the reports of addrs (backend_answer, reports), charged to budget
  // when given; reports() hands them over once the text has ended.
  ReportsReader(Shape shape, const std::vector<std::string>& addrs, std::shared_ptr<KeptBudget> budget);
  // Reads a list of address (tx_page, coin_list, summary), charging charge.
  // For a page, first is the position of its first item in the address's
  // history (for messages), and on_tx is handed each item with the bytes
  // charged for it. A wrong shape here is an AnswerError thrown at once.
  using TxSeen = std::function<void(TxItem&&, std::size_t bytes)>;
  ReportsReader(Shape shape, const std::string& address, Charge& charge, std::size_t first = 0, TxSeen on_tx = {});

  // After the text has ended: the checks that need all of it (a backend
  // answer without "addresses", a summary missing a figure).
  void finish();
  AddressReports reports();
  std::vector<CoinItem> coins();
  std::uint64_t chain_count() const { return counts_[0].value_or(0); }
  std::uint64_t mempool_count() const { return counts_[1].value_or(0); }

  // JsonReader
  void begin_object() override { value(Kind::object, {}); }
  bool name(std::string_view name) override;
  void end_object() override { end(); }
  void begin_array() override { value(Kind::array, {}); }
  void end_array() override { end(); }
  void text(std::string_view v) override { value(Kind::text, v); }
  void number(std::string_view v) override { value(Kind::number, v); }
  void boolean(bool v) override { value(v ? Kind::yes : Kind::no, {}); }
  void null() override { value(Kind::null, {}); }

 private:
  enum class Kind : std::uint8_t { object, array, text, number, yes, no, null };
  // Where in the answer a frame is; every frame is an open container.
  enum class Node : std::uint8_t {
    skip, answer, address_map, report, coin_list, tx_list, coin, coin_status, tx, vin_list, vin, out, vout_list,
    tx_status, summary, stats,
  };
  enum class Member : std::uint8_t {
    other, addresses, report, used, utxos, txs, txid, vout, value, status, confirmed, vin, prevout, address,
    block_time, fee, chain_stats, mempool_stats, tx_count,
  };
  struct Frame {
    Node node;
    Member member = Member::other;  // the member whose value comes next
    std::size_t items = 0;          // in a list: elements begun so far
  };

  void value(Kind kind, std::string_view v);
  void item_value(Frame& top, Kind kind, std::string_view v);
  void end();
  void push(Node node) { frames_.push_back({node}); }
  // A value of the wrong kind: its fault, and its content skipped.
  void refuse(Kind kind, std::string_view problem);
  [[noreturn]] void fail_now(std::string_view problem) const;
  void fault(std::string_view problem);
  void start_report();
  void end_report();
  void end_coin();
  void end_tx();
  // Charges bytes kept, to the charge of this answer and of the item read.
  void keep(std::size_t bytes);
  // Adds item to v, charging the room v grows by (before it grows).
  template <class T>
  void append(std::vector<T>& v, T&& item) {
    if (v.size() == v.capacity()) keep(std::max<std::size_t>(1, v.capacity()) * sizeof(T));
    v.push_back(std::move(item));
  }
  // A member's value read as an unsigned integer up to max, or a txid; on
  // a value that is none, its fault, and nothing.
  std::optional<std::uint64_t> as_uint(Kind kind, std::string_view v, std::uint64_t max, const char* member);
  std::optional<Txid> as_txid(Kind kind, std::string_view v);

  const Shape shape_;
  std::vector<Frame> frames_;
  bool began_ = false;

  // The reports being read: the addresses asked, what was read of each.
  std::set<std::string, std::less<>> asked_;
  AddressReports out_;
  bool saw_addresses_ = false;
  std::string address_;  // whose report or list is being read
  // The report being read, and what read_report's order needs at its end.
  Report report_;
  std::optional<bool> used_;
  bool saw_utxos_ = false, saw_txs_ = false, utxos_listed_ = false, txs_listed_ = false;
  std::string utxos_fault_, txs_fault_;
  std::size_t report_bytes_ = 0;
  std::map<std::string, std::size_t> entry_bytes_;  // charged for each report kept

  // A list of one address, and what it is charged to.
  Charge* charge_ = nullptr;
  std::size_t first_ = 0;
  TxSeen on_tx_;
  std::vector<CoinItem> coins_;
  std::optional<std::uint64_t> counts_[2];  // chain, mempool
  bool counts_seen_[2] = {false, false};    // its stats object was there
  bool stats_bad_[2] = {false, false};      // and held no valid count

  // The item being read, the part of it still missing, its place.
  std::string_view list_;  // "utxos" or "txs"
  std::size_t pos_ = 0;
  CoinItem coin_;
  TxItem tx_;
  std::size_t item_bytes_ = 0;
  bool has_txid_ = false, has_vout_ = false, has_value_ = false, has_status_ = false, has_confirmed_ = false,
       has_vin_ = false;
  // An output or spent output being read.
  bool out_is_input_ = false, out_has_value_ = false;
  Flow flow_;
  std::optional<std::string> flow_address_;
  // An input's own "txid" and "vout".
  std::optional<Txid> spent_txid_;
  std::optional<std::uint32_t> spent_vout_;
};

}  // namespace wallet::detail
