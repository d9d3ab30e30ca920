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

#include "services/upstream.h"
#include "services/upstream_cache.h"
#include "services/upstream_pool.h"

namespace services {

struct ReportRules {
  std::chrono::milliseconds ttl{2000};  // summary, coins and first page of history
  // The kept confirmed history: a reorganisation deeper than the first page
  // shows within this.
  std::chrono::milliseconds history_ttl{std::chrono::minutes(10)};
  std::size_t max_pages = 400;  // 10 000 confirmed transactions
};

// The report {"used","utxos","txs"} of address, its "txs" newest first and
// each once. Adds the bytes the upstream sent to bytes. Throws UpstreamError
// for any upstream fault, for a history longer than max_pages, and for one
// listing fewer confirmed transactions than the summary counts.
OJson address_report(UpstreamCache& cache, UpstreamPool& pool, const std::string& address, const ReportRules& rules,
                     std::size_t& bytes);

// GET path from the upstream as JSON. An answer of 429 or 503 is asked again,
// up to 3 tries, after its Retry-After (at most 2 s) or a short backoff: a
// wallet waits on this request. Adds the body bytes to bytes. Throws
// UpstreamError.
OJson upstream_json(UpstreamPool& pool, const std::string& path, std::size_t& bytes);

}  // namespace services
