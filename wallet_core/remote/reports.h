// The services' address reports as plain records, read member by member from
// the answer's text as it arrives (report_reader.h), so that synchronisation
// never works on an answer of the wrong shape and never holds an answer's
// tree. Internal to wallet_core; plain values, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bitcoin/amount.h"
#include "wallet_core/json_text.h"
#include "wallet_core/remote/kept_budget.h"
#include "wallet_core/txid.h"

namespace wallet {

namespace detail {

using bitcoin::MAX_MONEY;

class ReportsReader;

// A coin item.
struct CoinItem {
  Txid txid;
  std::uint32_t vout = 0;
  std::int64_t value = 0;
  bool confirmed = false;
  bool operator==(const CoinItem&) const = default;
};

// An input's spent output or an output, when its script has an address;
// amounts paid to or from no address never concern the wallet.
struct Flow {
  std::string address;
  std::int64_t value = 0;
  bool operator==(const Flow&) const = default;
};

// The output an input spends: (txid, vout).
using Spent = std::pair<Txid, std::uint32_t>;

// A transaction item, reduced to what the history needs.
struct TxItem {
  Txid txid;
  std::vector<Flow> ins;   // spent outputs with an address ("prevout" present)
  std::vector<Flow> outs;  // outputs with an address
  // The outputs its inputs spend, as listed ("txid" and "vout" of each
  // input); spends_known is false when an input did not say.
  std::vector<Spent> spends;
  bool spends_known = true;
  bool confirmed = false;
  std::optional<std::int64_t> time;  // "block_time"
  std::optional<std::int64_t> fee;   // "fee", when the service gives it
  bool operator==(const TxItem&) const = default;
};

// An address report. The lists are read only when the address is used.
struct Report {
  bool used = false;
  std::vector<CoinItem> utxos;
  std::vector<TxItem> txs;
  bool operator==(const Report&) const = default;
};

}  // namespace detail

// One batch's answer read into records: for each address asked, its report
// or why it could not be read. What it keeps stays charged to the budget it
// was read against until it is dropped. Move-only; one thread at a time.
class AddressReports {
 public:
  AddressReports() = default;
  AddressReports(AddressReports&&) noexcept = default;
  AddressReports& operator=(AddressReports&&) noexcept = default;

  // The report of address. Throws AnswerError when the answer was no object
  // of reports, held none for address, or held one that could not be read
  // (saying what, and where: the address, the list and the item).
  const detail::Report& at(const std::string& address) const;
  // The same, handed over: the records leave this object.
  detail::Report take(const std::string& address);

  // Adds address's report, read elsewhere, with what was charged for it
  // (the explorer's reports are read address by address).
  void put(const std::string& address, detail::Report report, Charge charge);

  // Same reports, or the same faults, for the same addresses.
  bool operator==(const AddressReports& o) const { return fault_ == o.fault_ && entries_ == o.entries_; }

 private:
  friend class detail::ReportsReader;
  struct Entry {
    detail::Report report;
    std::string fault;  // not empty: the report could not be read
    bool operator==(const Entry&) const = default;
  };
  const Entry& entry(const std::string& address) const;

  std::map<std::string, Entry> entries_;
  std::string fault_;  // not empty: the answer held no object of reports
  Charge charge_;
};

// The reports for addrs in answer, an object mapping addresses to reports
// (the shape fetch_addrs answers with; what stand-ins for the services
// give), read as an answer's text is read, and charged to budget when given.
// Throws AnswerBoundsError past the bounds of a batch's answer or the
// budget; a report of the wrong shape is a fault of its address (at throws).
AddressReports read_reports(const Json& answer, const std::vector<std::string>& addrs,
                            std::shared_ptr<KeptBudget> budget = nullptr);

}  // namespace wallet
