// One address's report as the backend answers it, read from its Esplora
// upstream: the summary, the coins and the whole history, page by page (up to
// 50 unconfirmed and the newest 25 confirmed first, then 25 confirmed at a
// time after the last one seen). Confirmed pages never change, so an
// address's confirmed history is kept, and a later request pages only until
// it meets what is kept. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "services/backend/upstream.h"
#include "services/backend/upstream_cache.h"
#include "services/backend/upstream_pool.h"

namespace services {

struct ReportRules {
  std::chrono::milliseconds ttl{2000};  // summary, coins and first page of history
  // The kept confirmed history: a reorganisation deeper than the first page
  // shows within this.
  std::chrono::milliseconds history_ttl{std::chrono::minutes(10)};
  std::size_t max_pages = 400;  // 10 000 confirmed transactions
};

// The reports {"used","utxos","txs"} of addrs (distinct), in their order,
// each history newest first and each transaction once. The batch's upstream
// calls run side by side, at most `lanes` at once: every summary, then the
// coins and first history page of every used address, then the further
// pages; so a batch costs a few upstream round trips, not a few per
// address. Throws UpstreamError for any upstream fault (one spoils the
// batch), for answers above max_bytes in all, for a history longer than
// max_pages, and for one listing fewer confirmed transactions than the
// summary counts.
std::vector<OJson> batch_reports(UpstreamCache& cache, UpstreamPool& pool, const std::vector<std::string>& addrs,
                                 const ReportRules& rules, std::size_t lanes, std::size_t max_bytes);

// GET path from the upstream as JSON, through the pool (and so within the
// upstream budget, which also keeps the upstream's own 429 pauses). Adds the
// body bytes to bytes. Throws UpstreamError.
OJson upstream_json(UpstreamPool& pool, const std::string& path, std::size_t& bytes);

}  // namespace services
