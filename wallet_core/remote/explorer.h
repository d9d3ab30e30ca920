// Address reports built from an Esplora explorer: the summary, the coins and
// the whole transaction history, read page by page, several addresses at
// once within the refresh's bound on requests in flight. Internal to
// wallet_core; safe from any thread (the RefreshScope locks itself).
#pragma once

#include <string>
#include <vector>

#include "wallet_core/remote/kept_budget.h"
#include "wallet_core/remote/rate_limit.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/reports.h"
#include "wallet_core/remote/services.h"

namespace wallet::detail {

// Confirmed transactions per page of an Esplora history, and the most pages
// read for one address (10 000 confirmed transactions) before giving up.
inline constexpr std::size_t CHAIN_PAGE = 25;
inline constexpr std::size_t MAX_HISTORY_PAGES = 400;
// The most one address's history pages may weigh in all, as read: each page
// is bounded (ANSWER_TX_PAGE), and so is their sum; what is kept of them is
// charged to the refresh's budget.
inline constexpr std::size_t MAX_HISTORY_BYTES = 64u << 20;

// The report {"used","utxos","txs"} for address, with what was charged to
// the scope's budget for it: one request when the explorer counts no
// transaction for it (both lists empty), otherwise also its coins and its
// whole history (explorer_history). Requests go through patient_read within
// scope. Throws what patient_read throws, AnswerError for an answer of the
// wrong shape, ValueError when the history is longer than the bound,
// AnswerBoundsError past the budget.
struct ExplorerReport {
  Report report;
  Charge charge;
};
ExplorerReport explorer_report(const std::string& address, const Endpoints& ep, RefreshScope& scope);

// The reports of addrs, several addresses at once: the calling thread and
// as many more as the scope lets the refresh add (take_lane), taken up as
// they come free while addresses are left to start. A failure
// ends the call once the addresses already started are done (no new one is
// started); the failure passed on is that of the first failing address in
// the given order, as asking one by one would meet it.
AddressReports explorer_reports(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope);

// Every transaction of the address at base (ESPLORA + "/address/" + address),
// newest first, each once, read into records charged to charge: the first
// answer of "/txs" (unconfirmed ones, then the newest confirmed), then
// "/txs/chain/" + the last confirmed txid seen, page after page until one
// holds fewer than CHAIN_PAGE confirmed ones (an empty page, which is how an
// explorer answers a cursor it does not know, included). Fewer confirmed
// ones than chain_count (the summary's) means pages were lost: AnswerError.
// More than MAX_HISTORY_PAGES pages or MAX_HISTORY_BYTES: ValueError.
std::vector<TxItem> explorer_history(const std::string& base, const std::string& address, std::uint64_t chain_count,
                                     const Endpoints& ep, RefreshScope& scope, Charge& charge);

// address escaped for a URL path: letters and digits stay, the rest become %XX.
std::string path_segment(const std::string& text);

}  // namespace wallet::detail
