// Esplora lists an address's history in pages: the first answer holds up to
// 50 unconfirmed transactions and the newest 25 confirmed ones, and each
// later page the 25 confirmed ones after a txid already seen. A history read
// only in part would show a wrong balance history and hide the payments a
// replacement must outbid, so it is read whole or not at all.
#include "wallet_core/remote/explorer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "wallet_core/errors.h"
#include "wallet_core/remote/report_reader.h"

namespace wallet::detail {
namespace {

// The transactions collected so far, each once, in the order first seen,
// with the paging state of the last page read.
class History {
 public:
  History(const std::string& address, Charge& charge) : address_(address), charge_(charge) {}

  // Takes one item of a page; confirmed_only for the pages after the first.
  void take(TxItem&& tx, std::size_t bytes, bool confirmed_only) {
    ++in_page_;
    if (tx.confirmed) {
      ++confirmed_in_page_;
      cursor_ = tx.txid.hex();
    } else if (confirmed_only) {
      fail("una página de transacciones confirmadas lista una sin confirmar");
    }
    if (seen_.contains(tx.txid)) {
      charge_.give_back(bytes);
      return;
    }
    charge_.add(SEEN_BYTES);
    seen_.insert(tx.txid);
    confirmed_total_ += tx.confirmed;
    if (list_.size() == list_.capacity()) charge_.add(std::max<std::size_t>(1, list_.capacity()) * sizeof(TxItem));
    list_.push_back(std::move(tx));
    ++fresh_in_page_;
  }
  // A new page begins.
  void next_page() {
    items_read_ += in_page_;
    in_page_ = confirmed_in_page_ = fresh_in_page_ = 0;
  }
  // An explorer that answers the same page again would be asked forever.
  void check_page() const {
    if (in_page_ > 0 && fresh_in_page_ == 0) fail("el explorador repite transacciones ya listadas");
  }

  // True when the last page's confirmed part was full, so more may follow.
  bool may_continue() const { return confirmed_in_page_ >= CHAIN_PAGE; }
  const std::string& cursor() const { return cursor_; }
  std::uint64_t confirmed() const { return confirmed_total_; }
  // Items of the pages before this one, repeats included.
  std::size_t items_read() const { return items_read_; }
  std::vector<TxItem> release() { return std::move(list_); }

  [[noreturn]] void fail(const std::string& why) const {
    throw AnswerError("Respuesta del explorador no válida para la dirección " + address_ + ": " + why);
  }

 private:
  // What remembering one txid costs, its set's node included.
  static constexpr std::size_t SEEN_BYTES = sizeof(Txid) + 32;

  const std::string& address_;
  Charge& charge_;
  std::vector<TxItem> list_;
  std::set<Txid> seen_;
  std::string cursor_;
  std::size_t in_page_ = 0, confirmed_in_page_ = 0, fresh_in_page_ = 0;
  std::size_t items_read_ = 0;
  std::uint64_t confirmed_total_ = 0;
};

}  // namespace

std::string path_segment(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<TxItem> explorer_history(const std::string& base, const std::string& address, std::uint64_t chain_count,
                                     const Endpoints& ep, RefreshScope& scope, Charge& charge) {
  History h(address, charge);
  std::size_t bytes = 0;
  const auto read_page = [&](const std::string& url, bool confirmed_only) {
    h.next_page();
    ReportsReader reader(
        ReportsReader::Shape::tx_page, address, charge, h.items_read(),
        [&](TxItem&& tx, std::size_t item_bytes) { h.take(std::move(tx), item_bytes, confirmed_only); });
    patient_read(url, ep, scope, ANSWER_TX_PAGE, reader, &bytes);
  };
  read_page(base + "/txs", false);
  for (std::size_t pages = 1; h.may_continue(); ++pages) {
    if (pages == MAX_HISTORY_PAGES)
      throw ValueError("La dirección " + address + " tiene más de " + std::to_string(MAX_HISTORY_PAGES * CHAIN_PAGE) +
                       " transacciones confirmadas: el monedero no lee historiales tan largos y no mostrará uno a "
                       "medias.");
    if (bytes > MAX_HISTORY_BYTES)
      throw ValueError("El historial de la dirección " + address + " pasa de " +
                       std::to_string(MAX_HISTORY_BYTES >> 20) +
                       " MiB: el monedero no lee historiales tan grandes y no mostrará uno a medias.");
    read_page(base + "/txs/chain/" + h.cursor(), true);
    h.check_page();
  }
  if (h.confirmed() < chain_count)
    h.fail("cuenta " + std::to_string(chain_count) + " transacciones confirmadas pero solo lista " +
           std::to_string(h.confirmed()));
  return h.release();
}

ExplorerReport explorer_report(const std::string& address, const Endpoints& ep, RefreshScope& scope) {
  const std::string base = ep.esplora + "/address/" + path_segment(address);
  ExplorerReport out{Report{}, Charge(scope.kept())};
  ReportsReader summary(ReportsReader::Shape::summary, address, out.charge);
  patient_read(base, ep, scope, ANSWER_SMALL, summary);
  summary.finish();
  const std::uint64_t chain = summary.chain_count();
  out.report.used = chain + summary.mempool_count() > 0;
  if (!out.report.used) return out;
  ReportsReader coins(ReportsReader::Shape::coin_list, address, out.charge);
  patient_read(base + "/utxo", ep, scope, ANSWER_COINS, coins);
  out.report.utxos = coins.coins();
  out.report.txs = explorer_history(base, address, chain, ep, scope, out.charge);
  return out;
}

AddressReports explorer_reports(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope) {
  std::vector<std::optional<ExplorerReport>> reports(addrs.size());
  std::vector<std::exception_ptr> failures(addrs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Lanes are added while addresses are left to start, whenever the refresh
  // has a lane free: a batch that began while other batches held them all
  // takes them up as they end, instead of reading its addresses one by one.
  std::mutex mu;
  std::deque<std::thread> threads;  // a deque: joining one while another is added
  std::function<void()> lane;
  // Called as a lane starts an address: one more lane for each address left
  // to start, while the refresh has one free. More lanes than the scope lets
  // requests run would only wait.
  const auto more_lanes = [&] {
    std::lock_guard lock(mu);
    const std::size_t started = std::min<std::size_t>(next, addrs.size());
    for (std::size_t left = addrs.size() - started; left > 0 && threads.size() + 1 < scope.in_flight_bound(); --left) {
      if (failed || !scope.take_lane()) return;
      try {
        threads.emplace_back([&] {
          lane();
          scope.end_lane();
        });
      } catch (const std::system_error&) {
        scope.end_lane();
        return;  // fewer lanes still finish the work
      }
    }
  };
  // Addresses are taken in order, so every one before a failing one has been
  // started, and is finished before the failure is passed on.
  lane = [&] {
    for (std::size_t i = next++; i < addrs.size() && !failed; i = next++) {
      more_lanes();
      try {
        reports[i] = explorer_report(addrs[i], ep, scope);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  lane();
  // A lane ends only after the lanes it added are listed, so once every
  // listed one is joined, none is left running.
  for (std::size_t k = 0;; ++k) {
    std::unique_lock lock(mu);
    if (k == threads.size()) break;
    std::thread& t = threads[k];
    lock.unlock();
    t.join();
  }
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
  AddressReports out;
  for (std::size_t i = 0; i < addrs.size(); ++i)
    out.put(addrs[i], std::move(reports[i]->report), std::move(reports[i]->charge));
  return out;
}

}  // namespace wallet::detail
