// Each frame is an open container of the answer, and says where it is in
// the shape being read; a member's value is judged by the frame that holds
// it. Faults read the way read_report always worded them: the address, the
// list and the item, then what is wrong.
#include "wallet_core/remote/report_reader.h"

#include <charconv>

#include "wallet_core/errors.h"

namespace wallet::detail {
namespace {

// A count above this is treated as unreadable: value() marks its stats as bad and finish() throws
// if no valid count was read.
constexpr std::uint64_t MAX_TX_COUNT = 1ull << 40;

}  // namespace

// For an answer about several addresses: the charge lives in out_, so it leaves with the result
// when reports() moves it out. asked_ is the filter name() applies to the addresses in the answer.
ReportsReader::ReportsReader(Shape shape, const std::vector<std::string>& addrs, std::shared_ptr<KeptBudget> budget)
    : shape_(shape), asked_(addrs.begin(), addrs.end()) {
  out_.charge_ = Charge(std::move(budget));
}

// For an answer about one address, charged to the caller's charge. first is the position of the
// answer's first item in the whole list, so faults on a later page give the right number.
ReportsReader::ReportsReader(Shape shape, const std::string& address, Charge& charge, std::size_t first, TxSeen on_tx)
    : shape_(shape), address_(address), charge_(&charge), first_(first), on_tx_(std::move(on_tx)) {}

AddressReports ReportsReader::reports() { return std::move(out_); }

std::vector<CoinItem> ReportsReader::coins() { return std::move(coins_); }

// Call after the last value: it finds what was absent from the top of the answer. Faults inside
// reports and items were settled as their containers closed.
void ReportsReader::finish() {
  if (shape_ == Shape::backend_answer && !saw_addresses_)
    throw ValueError("Respuesta del servicio no válida: falta \"addresses\"");
  if (shape_ == Shape::summary) {
    const char* names[] = {"chain_stats", "mempool_stats"};
    for (int i : {0, 1}) {
      if (counts_[i]) continue;
      // Tells a member that never came from one that came without a usable count: {} lacks
      // "chain_stats", while {"chain_stats": {}} or {"chain_stats": 5} has it without a valid
      // "tx_count".
      if (!stats_bad_[i] && !counts_seen_[i])
        throw AnswerError(std::string("Respuesta del explorador no válida: falta \"") + names[i] + "\"");
      throw AnswerError(std::string("Respuesta del explorador no válida: \"") + names[i] +
                        "\" no tiene un \"tx_count\" válido");
    }
  }
}

// Notes in the open frame which member comes next, for value() to act on, and returns false for a
// member nothing reads. The value of a refused name must not reach value(): several switches there
// let their last case stand for the one member left, so an unknown name in a coin would be read as
// its "status".
bool ReportsReader::name(std::string_view n) {
  Frame& top = frames_.back();
  Member m = Member::other;
  switch (top.node) {
    case Node::skip: return false;
    case Node::address_map:
      // Reports for addresses nobody asked about are turned away by name, before anything of them
      // is stored or charged.
      if (asked_.find(n) == asked_.end()) return false;
      address_ = n;
      m = Member::report;
      break;
    case Node::answer:
      if (n == "addresses") m = Member::addresses;
      break;
    case Node::report:
      // While "used" has not come, used_ is empty and also differs from false. Lists that precede
      // it are therefore read and charged, and end_report gives the charge back if the address
      // proves unused.
      if (n == "used") m = Member::used;
      // An unused report's lists are never read.
      else if (used_ != false && n == "utxos") m = Member::utxos;
      else if (used_ != false && n == "txs") m = Member::txs;
      break;
    case Node::coin:
      if (n == "txid") m = Member::txid;
      else if (n == "vout") m = Member::vout;
      else if (n == "value") m = Member::value;
      else if (n == "status") m = Member::status;
      break;
    case Node::coin_status:
      if (n == "confirmed") m = Member::confirmed;
      break;
    case Node::tx:
      if (n == "txid") m = Member::txid;
      else if (n == "vin") m = Member::vin;
      else if (n == "vout") m = Member::vout;
      else if (n == "status") m = Member::status;
      else if (n == "fee") m = Member::fee;
      break;
    case Node::vin:
      if (n == "prevout") m = Member::prevout;
      else if (n == "txid") m = Member::txid;
      else if (n == "vout") m = Member::vout;
      break;
    case Node::out:
      if (n == "value") m = Member::value;
      else if (n == "scriptpubkey_address") m = Member::address;
      break;
    case Node::tx_status:
      if (n == "confirmed") m = Member::confirmed;
      else if (n == "block_time") m = Member::block_time;
      break;
    case Node::summary:
      if (n == "chain_stats") m = Member::chain_stats;
      else if (n == "mempool_stats") m = Member::mempool_stats;
      break;
    case Node::stats:
      if (n == "tx_count") m = Member::tx_count;
      break;
    default: break;
  }
  top.member = m;
  return m != Member::other;
}

// Takes scalars and the opening of containers. A container opened inside the answer has to leave a
// frame, if only a skip one, because end() pops one frame for each closing without asking what it
// was.
void ReportsReader::value(Kind kind, std::string_view v) {
  const bool container = kind == Kind::object || kind == Kind::array;
  if (frames_.empty()) {
    if (began_) return;  // nothing follows the top value
    began_ = true;
    switch (shape_) {
      case Shape::backend_answer:
        if (kind != Kind::object) throw ValueError("Respuesta del servicio no válida: se esperaba un objeto");
        return push(Node::answer);
      case Shape::reports:
        if (kind == Kind::object) return push(Node::address_map);
        // Kept in the result rather than thrown: the reading goes on to the end of the answer,
        // with whatever the value holds skipped.
        out_.fault_ = "Respuesta del servicio no válida: se esperaba un objeto con un informe por dirección";
        if (container) push(Node::skip);
        return;
      case Shape::tx_page:
        if (kind != Kind::array) fail_now("\"txs\" no es una lista");
        // Names the list in the messages of fault(), which also chooses by it the place where a
        // report's fault is kept.
        list_ = "txs";
        return push(Node::tx_list);
      case Shape::coin_list:
        if (kind != Kind::array) fail_now("\"utxos\" no es una lista");
        list_ = "utxos";
        return push(Node::coin_list);
      case Shape::summary:
        if (kind != Kind::object) throw AnswerError("Respuesta del explorador no válida: se esperaba un objeto");
        return push(Node::summary);
    }
  }
  Frame& top = frames_.back();
  switch (top.node) {
    case Node::skip:
      if (container) push(Node::skip);
      return;
    case Node::answer:
      // Set even when the value is no object, so that finish() does not call "addresses" missing
      // when the fault is its type.
      saw_addresses_ = true;
      if (kind == Kind::object) return push(Node::address_map);
      out_.fault_ = "Respuesta del servicio no válida: se esperaba un objeto con un informe por dirección";
      if (container) push(Node::skip);
      return;
    case Node::address_map:
      // Comes before the kind is judged, so a repeated address drops its earlier report even when
      // the later one is not an object.
      start_report();
      if (kind == Kind::object) return push(Node::report);
      return refuse(kind, "el informe no es un objeto");
    case Node::report:
      switch (top.member) {
        case Member::used:
          if (kind == Kind::yes || kind == Kind::no) {
            used_ = kind == Kind::yes;
            return;
          }
          return refuse(kind, "\"used\" no es verdadero o falso");
        case Member::utxos:
          // Seen but not listed is how end_report tells a value of the wrong type from a member
          // that never came.
          saw_utxos_ = true;
          if (kind != Kind::array) break;
          utxos_listed_ = true;
          list_ = "utxos";
          return push(Node::coin_list);
        case Member::txs:
          saw_txs_ = true;
          if (kind != Kind::array) break;
          txs_listed_ = true;
          list_ = "txs";
          return push(Node::tx_list);
        default: break;
      }
      // A list that is none is a fault only if the report turns out used.
      if (container) push(Node::skip);
      return;
    case Node::summary: {
      // name() lets only two members of the summary through, so what is not "chain_stats" is
      // "mempool_stats".
      const int i = top.member == Member::chain_stats ? 0 : 1;
      if (kind == Kind::object) {
        counts_seen_[i] = true;
        return push(Node::stats);
      }
      stats_bad_[i] = true;
      if (container) push(Node::skip);
      return;
    }
    case Node::stats: {
      // The top frame is the stats object itself; the summary just below it still holds the member
      // that says which of the two this is.
      const int i = frames_[frames_.size() - 2].member == Member::chain_stats ? 0 : 1;
      std::uint64_t n = 0;
      // The number must use up the whole text: for 12.5 the reading stops at the point, and a
      // minus sign is not accepted for an unsigned type, so both are marked bad. A quoted "12"
      // fails on its kind.
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (kind == Kind::number && ec == std::errc() && end == v.data() + v.size() && n <= MAX_TX_COUNT)
        counts_[i] = n;
      else
        stats_bad_[i] = true;
      if (container) push(Node::skip);
      return;
    }
    default: return item_value(top, kind, v);
  }
}

void ReportsReader::item_value(Frame& top, Kind kind, std::string_view v) {
  switch (top.node) {
    case Node::coin_list:
    case Node::tx_list: {
      // Counted before the item is judged, so positions are those of the answer: with first_ at
      // 50, the third item is number 52.
      pos_ = first_ + top.items++;
      if (kind != Kind::object) return refuse(kind, "no es un objeto");
      // Restarts with the item, so that on_tx_ is told what this one transaction was charged.
      item_bytes_ = 0;
      // Coins and transactions share these flags; neither holds the other, so one reset at the
      // start of an item is enough.
      has_txid_ = has_vout_ = has_value_ = has_status_ = has_confirmed_ = has_vin_ = false;
      if (top.node == Node::coin_list) {
        coin_ = CoinItem{};
        return push(Node::coin);
      }
      tx_ = TxItem{};
      return push(Node::tx);
    }
    case Node::coin:
      switch (top.member) {
        case Member::txid:
          // The comma keeps both assignments under the if: a txid that was refused sets neither.
          if (const auto t = as_txid(kind, v)) coin_.txid = *t, has_txid_ = true;
          return;
        case Member::vout:
          if (const auto n = as_uint(kind, v, 0xFFFFFFFFu, "vout")) coin_.vout = static_cast<std::uint32_t>(*n);
          // Set after a refusal too, without harm to the checks at the end: by then fault() has
          // thrown or turned this coin's frame to skip, and end_coin does not run for it.
          has_vout_ = true;
          return;
        case Member::value:
          if (const auto n = as_uint(kind, v, MAX_MONEY, "value")) coin_.value = static_cast<std::int64_t>(*n);
          has_value_ = true;
          return;
        default:
          has_status_ = true;
          if (kind == Kind::object) return push(Node::coin_status);
          return refuse(kind, "\"status\" no es un objeto");
      }
    case Node::coin_status:
    case Node::tx_status:
      if (top.member == Member::block_time) {
        // The time keeps its initial value, and the missing block_time is no fault; end_tx does
        // not ask for it either.
        if (kind == Kind::null) return;
        if (const auto n = as_uint(kind, v, 0xFFFFFFFFu, "block_time")) tx_.time = static_cast<std::int64_t>(*n);
        return;
      }
      if (kind != Kind::yes && kind != Kind::no) return refuse(kind, "\"confirmed\" no es verdadero o falso");
      has_confirmed_ = true;
      (top.node == Node::coin_status ? coin_.confirmed : tx_.confirmed) = kind == Kind::yes;
      return;
    case Node::tx:
      switch (top.member) {
        case Member::txid:
          if (const auto t = as_txid(kind, v)) tx_.txid = *t, has_txid_ = true;
          return;
        case Member::vin:
          has_vin_ = true;
          if (kind == Kind::array) return push(Node::vin_list);
          return refuse(kind, "\"vin\" no es una lista");
        case Member::vout:
          has_vout_ = true;
          if (kind == Kind::array) return push(Node::vout_list);
          return refuse(kind, "\"vout\" no es una lista");
        case Member::status:
          has_status_ = true;
          if (kind == Kind::object) return push(Node::tx_status);
          return refuse(kind, "\"status\" no es un objeto");
        default:  // "fee": unknown while the service does not say
          if (kind == Kind::null) return;
          if (const auto n = as_uint(kind, v, MAX_MONEY, "fee")) tx_.fee = static_cast<std::int64_t>(*n);
          return;
      }
    case Node::vin_list:
      if (kind != Kind::object) return refuse(kind, "un elemento de \"vin\" no es un objeto");
      // Cleared for each input, or one that lacks its "txid" or "vout" would borrow it from the
      // input before and name an output it does not spend.
      spent_txid_.reset();
      spent_vout_.reset();
      return push(Node::vin);
    case Node::vin:
      switch (top.member) {
        case Member::prevout:
          // A coinbase input spends nothing.
          if (kind == Kind::null) return;
          if (kind != Kind::object) return refuse(kind, "\"prevout\" no es un objeto");
          // A prevout has the shape of an output and is read by the same node; this flag makes
          // end() file it under ins instead of outs.
          out_is_input_ = true;
          out_has_value_ = false;
          flow_address_.reset();
          return push(Node::out);
        case Member::txid:
          if (kind == Kind::text) spent_txid_ = Txid::from_hex(v);
          if (!spent_txid_) return refuse(kind, "una entrada no dice bien qué transacción gasta");
          return;
        default:
          if (const auto n = as_uint(kind, v, 0xFFFFFFFFu, "vout")) spent_vout_ = static_cast<std::uint32_t>(*n);
          return;
      }
    case Node::vout_list:
      if (kind != Kind::object) return refuse(kind, "un elemento de \"vout\" no es un objeto");
      out_is_input_ = false;
      out_has_value_ = false;
      flow_address_.reset();
      return push(Node::out);
    case Node::out:
      if (top.member == Member::value) {
        if (const auto n = as_uint(kind, v, MAX_MONEY, "value")) flow_.value = static_cast<std::int64_t>(*n);
        out_has_value_ = true;
        return;
      }
      if (kind == Kind::null) {
        flow_address_.reset();
        return;
      }
      if (kind != Kind::text) return refuse(kind, "\"scriptpubkey_address\" no es un texto");
      flow_address_ = std::string(v);
      return;
    default: return;
  }
}

void ReportsReader::end() {
  // Copied and popped before the closing is judged, so that a fault found now meets the enclosing
  // frames. A coin that lacks "value" turns its list to skip, and the coins after it are passed
  // over.
  const Frame f = frames_.back();
  frames_.pop_back();
  switch (f.node) {
    case Node::report: return end_report();
    case Node::coin: return end_coin();
    case Node::tx: return end_tx();
    case Node::vin:
      // An input needs both halves to say what it spends. Lacking one is no fault: the transaction
      // is kept, but spends_known says that its spends are incomplete.
      if (spent_txid_ && spent_vout_) {
        append(tx_.spends, Spent{*spent_txid_, *spent_vout_});
      } else {
        tx_.spends_known = false;
      }
      return;
    case Node::out:
      if (!out_has_value_) return fault("falta \"value\"");
      // An output without an address, such as an OP_RETURN, leaves no Flow, though its value was
      // required and checked like the others.
      if (!flow_address_) return;
      flow_.address = std::move(*flow_address_);
      // The text is charged before the flow joins the list, so a full budget throws first. An
      // address of 42 characters costs 43 bytes here, one of 15 or fewer nothing.
      keep(heap_bytes(flow_.address));
      append(out_is_input_ ? tx_.ins : tx_.outs, std::move(flow_));
      flow_ = Flow{};
      return;
    default: return;
  }
}

// Records a value of the wrong kind or range where it belongs. With the address map or a report on
// top, the whole address is at fault; deeper down, fault() deals with the item. Callers return
// right after it, since the frame they were reading may now be skip.
void ReportsReader::refuse(Kind kind, std::string_view problem) {
  const Node top = frames_.empty() ? Node::skip : frames_.back().node;
  if (top == Node::address_map || top == Node::report) {
    // The report itself: its fault is its address's, and the rest of it
    // is skipped.
    AddressReports::Entry& e = out_.entries_[address_];
    e.report = Report{};
    e.fault = "Respuesta del servicio no válida para la dirección " + address_ + ": " + std::string(problem);
    // Done here because end_report, which otherwise settles the charge, does not run for a frame
    // turned to skip.
    out_.charge_.give_back(report_bytes_);
    report_bytes_ = 0;
    if (top == Node::report) frames_.back().node = Node::skip;
  } else {
    fault(problem);
  }
  // Pushed last: the refused container still has its own closing to come, and this frame is the
  // one it will pop.
  if (kind == Kind::object || kind == Kind::array) push(Node::skip);
}

void ReportsReader::fail_now(std::string_view problem) const {
  throw AnswerError("Respuesta del servicio no válida para la dirección " + address_ + ": " + std::string(problem));
}

void ReportsReader::fault(std::string_view problem) {
  std::string msg = "Respuesta del servicio no válida para la dirección " + address_ + ": elemento " +
                    std::to_string(pos_) + " de \"" + std::string(list_) + "\": " + std::string(problem);
  // A page or list belongs to a single address, so its fault ends the reading. In an answer for
  // several addresses it is kept with its own, and the others are still read.
  if (shape_ != Shape::backend_answer && shape_ != Shape::reports) throw AnswerError(msg);
  // The first fault of each list is kept; the rest of the list is skipped.
  std::string& kept = list_ == "utxos" ? utxos_fault_ : txs_fault_;
  if (kept.empty()) kept = std::move(msg);
  // Walks from the innermost frame out to the list, the list included. For a bad value in an
  // output, the transaction and its "txs" are skipped, while the report's frame stays as it is, so
  // its "used" and "utxos" can still be read.
  for (std::size_t i = frames_.size(); i-- > 0;) {
    const Node n = frames_[i].node;
    frames_[i].node = Node::skip;
    if (n == Node::coin_list || n == Node::tx_list) break;
  }
}

void ReportsReader::start_report() {
  // A report given twice: the later one counts, as the parser keeps it.
  auto& e = out_.entries_[address_];
  // entry_bytes_ holds what the earlier report still has charged. If that was 3000 bytes and the
  // later one takes 2000, the budget ends up holding 2000; without this step, repeats would use it
  // up with reports no longer kept.
  if (const auto it = entry_bytes_.find(address_); it != entry_bytes_.end()) {
    out_.charge_.give_back(it->second);
    entry_bytes_.erase(it);
  }
  e = AddressReports::Entry{};
  report_ = Report{};
  used_.reset();
  saw_utxos_ = saw_txs_ = utxos_listed_ = txs_listed_ = false;
  utxos_fault_.clear();
  txs_fault_.clear();
  report_bytes_ = 0;
}

void ReportsReader::end_report() {
  AddressReports::Entry& e = out_.entries_[address_];
  std::string problem;
  // Absence can be judged only now that the object has closed, since its members may come in any
  // order.
  if (!used_) {
    problem = "falta \"used\"";
  } else if (*used_) {
    // Checked only for a used address, so faults in the lists of an unused one are forgotten.
    // Missing or mistyped lists come before faults in items, and "utxos" before "txs", whatever
    // their order in the answer.
    if (!saw_utxos_) problem = "falta \"utxos\"";
    else if (!utxos_listed_) problem = "\"utxos\" no es una lista";
    else if (!saw_txs_) problem = "falta \"txs\"";
    else if (!txs_listed_) problem = "\"txs\" no es una lista";
    else if (!utxos_fault_.empty()) e.fault = utxos_fault_;
    else if (!txs_fault_.empty()) e.fault = txs_fault_;
  }
  if (!problem.empty()) e.fault = "Respuesta del servicio no válida para la dirección " + address_ + ": " + problem;
  // The order of the two tests matters: when "used" is missing, a fault was set above, so the
  // second test does not read an empty used_.
  if (!e.fault.empty() || !*used_) {
    // Nothing of it is kept: a fault, or an unused address's lists.
    out_.charge_.give_back(report_bytes_);
    e.report = Report{};
    e.report.used = false;
  } else {
    e.report = std::move(report_);
    e.report.used = true;
    // Remembered in case the same address comes again, when start_report has to give these bytes
    // back.
    entry_bytes_[address_] = report_bytes_;
  }
  report_ = Report{};
  report_bytes_ = 0;
}

void ReportsReader::end_coin() {
  // Names the first member missing in this fixed order, not all of them: a coin with an empty
  // "status" and the rest in place is told that "confirmed" is missing.
  const char* missing = !has_txid_ ? "txid" : !has_vout_ ? "vout" : !has_value_ ? "value" : !has_status_ ? "status"
                                                                   : !has_confirmed_ ? "confirmed" : nullptr;
  if (missing) return fault(std::string("falta \"") + missing + "\"");
  if (shape_ == Shape::coin_list)
    append(coins_, CoinItem(coin_));
  else
    append(report_.utxos, CoinItem(coin_));
}

void ReportsReader::end_tx() {
  // "fee" and "block_time" are not asked for: a transaction without them is kept with the initial
  // values of its fee and time.
  const char* missing = !has_txid_ ? "txid" : !has_vin_ ? "vin" : !has_vout_ ? "vout" : !has_status_ ? "status"
                                                                 : !has_confirmed_ ? "confirmed" : nullptr;
  if (missing) return fault(std::string("falta \"") + missing + "\"");
  if (shape_ == Shape::tx_page)
    on_tx_(std::move(tx_), item_bytes_);
  else
    append(report_.txs, std::move(tx_));
  // tx_ was moved from above, so it is given a known state again.
  tx_ = TxItem{};
}

// Charges the caller's charge when one was given, else the one in out_. Only the latter also
// counts per report, for a report that may have to be withdrawn. add() comes first because it can
// throw: the counters then hold only bytes that were charged.
void ReportsReader::keep(std::size_t bytes) {
  if (charge_) {
    charge_->add(bytes);
  } else {
    out_.charge_.add(bytes);
    report_bytes_ += bytes;
  }
  item_bytes_ += bytes;
}

// An empty result means the fault has already been recorded, or thrown, and callers just leave the
// field alone. With a max of 4294967295, 4294967296 is out of range, while 1.0 is not an integer
// at all.
std::optional<std::uint64_t> ReportsReader::as_uint(Kind kind, std::string_view v, std::uint64_t max,
                                                    const char* member) {
  const std::string m = std::string("\"") + member + "\"";
  // The parser behind parse_json holds a fraction, an exponent or an integer
  // past 64 bits as a float: not an integer. A negative integer is one, but
  // out of range.
  if (kind != Kind::number || v.find_first_of(".eE") != std::string_view::npos) {
    refuse(kind, m + " no es un número entero");
    return std::nullopt;
  }
  if (v.front() == '-') {
    refuse(kind, m + " fuera de rango");
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Digits past 64 bits end here: 18446744073709551616 is called no integer, while one less is
  // read and then fails the range check below.
  if (ec != std::errc() || end != v.data() + v.size()) {
    refuse(kind, m + " no es un número entero");
    return std::nullopt;
  }
  if (n > max) {
    refuse(kind, m + " fuera de rango");
    return std::nullopt;
  }
  return n;
}

// Refuses a value that is no text and a text that is no txid with different messages; as in
// as_uint, the fault is settled before the empty result returns.
std::optional<Txid> ReportsReader::as_txid(Kind kind, std::string_view v) {
  if (kind != Kind::text) {
    refuse(kind, "\"txid\" no es un texto");
    return std::nullopt;
  }
  std::optional<Txid> t = Txid::from_hex(v);
  if (!t) refuse(kind, "\"txid\" no son 64 dígitos hexadecimales");
  return t;
}

}  // namespace wallet::detail
