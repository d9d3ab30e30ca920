// Esplora lists an address's history in pages: the first answer holds up to
// 50 unconfirmed transactions and the newest 25 confirmed ones, and each
// later page the 25 confirmed ones after a txid already seen. A history read
// only in part would show a wrong balance history and hide the payments a
// replacement must outbid, so it is read whole or not at all.
#include "wallet_core/remote/explorer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "bitcoin/bytes.h"
#include "wallet_core/errors.h"

namespace wallet::detail {
namespace {

// The "tx_count" of one of the explorer's stats objects.
std::uint64_t tx_count(const Json& info, const char* stats) {
  if (!info.is_object()) throw AnswerError("Respuesta del explorador no válida: se esperaba un objeto");
  const auto it = info.find(stats);
  if (it == info.end() || !it->is_object())
    throw AnswerError(std::string("Respuesta del explorador no válida: falta \"") + stats + "\"");
  const auto count = it->find("tx_count");
  if (count == it->end() || !count->is_number_unsigned() || count->get<std::uint64_t>() > (1ull << 40))
    throw AnswerError(std::string("Respuesta del explorador no válida: \"") + stats +
                      "\" no tiene un \"tx_count\" válido");
  return count->get<std::uint64_t>();
}

bool is_hex64(const std::string& s) { return s.size() == 64 && bitcoin::is_hex(s); }

// The transactions collected so far, each once, in the order first seen.
class History {
 public:
  explicit History(const std::string& address) : address_(address) {}

  // Adds the items of one answer; confirmed_only for the pages after the
  // first. Returns how many were new.
  std::size_t take(const Json& page, bool confirmed_only) {
    if (!page.is_array()) fail("la lista de transacciones no es una lista");
    confirmed_in_page_ = 0;
    std::size_t fresh = 0;
    for (const Json& item : page) {
      const auto [txid, confirmed] = key_of(item);
      if (confirmed) {
        ++confirmed_in_page_;
        cursor_ = txid;
      } else if (confirmed_only) {
        fail("una página de transacciones confirmadas lista una sin confirmar");
      }
      if (!seen_.insert(bitcoin::ascii_lower(txid)).second) continue;
      confirmed_total_ += confirmed;
      list_.push_back(item);
      ++fresh;
    }
    return fresh;
  }

  // True when the last answer's confirmed part was full, so more may follow.
  bool may_continue() const { return confirmed_in_page_ >= CHAIN_PAGE; }
  const std::string& cursor() const { return cursor_; }
  std::uint64_t confirmed() const { return confirmed_total_; }
  Json release() { return std::move(list_); }

  [[noreturn]] void fail(const std::string& why) const {
    throw AnswerError("Respuesta del explorador no válida para la dirección " + address_ + ": " + why);
  }

 private:
  // What paging needs of an item; everything else is checked by read_report.
  std::pair<std::string, bool> key_of(const Json& item) const {
    if (!item.is_object()) fail("una transacción no es un objeto");
    const auto txid = item.find("txid");
    if (txid == item.end() || !txid->is_string() || !is_hex64(txid->get<std::string>()))
      fail("una transacción no tiene un \"txid\" válido");
    const auto status = item.find("status");
    if (status == item.end() || !status->is_object()) fail("una transacción no tiene \"status\"");
    const auto confirmed = status->find("confirmed");
    if (confirmed == status->end() || !confirmed->is_boolean()) fail("una transacción no dice si está confirmada");
    return {txid->get<std::string>(), confirmed->get<bool>()};
  }

  const std::string& address_;
  Json list_ = Json::array();
  std::unordered_set<std::string> seen_;
  std::string cursor_;
  std::size_t confirmed_in_page_ = 0;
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

Json explorer_history(const std::string& base, const std::string& address, std::uint64_t chain_count,
                      const Endpoints& ep, RefreshScope& scope) {
  History h(address);
  std::size_t bytes = 0;
  h.take(patient_req(base + "/txs", ep, scope, ANSWER_TX_PAGE, &bytes), false);
  for (std::size_t pages = 1; h.may_continue(); ++pages) {
    if (pages == MAX_HISTORY_PAGES)
      throw ValueError("La dirección " + address + " tiene más de " + std::to_string(MAX_HISTORY_PAGES * CHAIN_PAGE) +
                       " transacciones confirmadas: el monedero no lee historiales tan largos y no mostrará uno a "
                       "medias.");
    if (bytes > MAX_HISTORY_BYTES)
      throw ValueError("El historial de la dirección " + address + " pasa de " +
                       std::to_string(MAX_HISTORY_BYTES >> 20) +
                       " MiB: el monedero no lee historiales tan grandes y no mostrará uno a medias.");
    const Json page = patient_req(base + "/txs/chain/" + h.cursor(), ep, scope, ANSWER_TX_PAGE, &bytes);
    // An explorer that answers the same page again would be asked forever.
    if (h.take(page, true) == 0 && !page.empty()) h.fail("el explorador repite transacciones ya listadas");
  }
  if (h.confirmed() < chain_count)
    h.fail("cuenta " + std::to_string(chain_count) + " transacciones confirmadas pero solo lista " +
           std::to_string(h.confirmed()));
  return h.release();
}

Json explorer_report(const std::string& address, const Endpoints& ep, RefreshScope& scope) {
  const std::string base = ep.esplora + "/address/" + path_segment(address);
  const Json info = patient_req(base, ep, scope, ANSWER_SMALL);
  const std::uint64_t chain = tx_count(info, "chain_stats");
  const bool used = chain + tx_count(info, "mempool_stats") > 0;
  Json report = Json::object();
  report["used"] = used;
  report["utxos"] = used ? patient_req(base + "/utxo", ep, scope, ANSWER_COINS) : Json::array();
  report["txs"] = used ? explorer_history(base, address, chain, ep, scope) : Json::array();
  return report;
}

Json explorer_reports(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope) {
  std::vector<std::optional<Json>> reports(addrs.size());
  std::vector<std::exception_ptr> failures(addrs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Addresses are taken in order, so every one before a failing one has been
  // started, and is finished before the failure is passed on.
  auto lane = [&] {
    for (std::size_t i = next++; i < addrs.size() && !failed; i = next++) {
      try {
        reports[i] = explorer_report(addrs[i], ep, scope);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  // More lanes than the scope lets requests run would only wait.
  const std::size_t lanes = std::min(addrs.size(), scope.explorer_bound());
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < lanes; ++k) {
    try {
      threads.emplace_back(lane);
    } catch (const std::system_error&) {
      break;  // fewer lanes still finish the work
    }
  }
  lane();
  for (auto& t : threads) t.join();
  for (const auto& f : failures)
    if (f) std::rethrow_exception(f);
  Json out = Json::object();
  for (std::size_t i = 0; i < addrs.size(); ++i) out[addrs[i]] = std::move(*reports[i]);
  return out;
}

}  // namespace wallet::detail
