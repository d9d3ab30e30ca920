// The reports of a batch of addresses as the backend answers them, read from
// its Esplora upstream: each address's coins and its whole history, page by
// page (up to 50 unconfirmed and the newest 25 confirmed first, then 25
// confirmed at a time after the last one seen, until a page holds fewer; an
// empty page is the end). Most addresses' histories fit in the first answer:
// then it is all that is asked, and the coins are read from it
// (history_coins.h). Only an address whose first answer is full is asked its
// summary (how much follows) and its coins. Confirmed pages never change, so
// an address's confirmed history is kept, and a later request pages only
// until it meets what is kept.
//
// A batch runs in two steps, so that its cost is known before it runs long:
// read_first_answers(), then cost() (the calls and pages still to make), then
// read_reports(). Every upstream call goes through the pool (and so the
// budget of the request's CallerScope), and every byte of answer the batch
// holds is charged to that scope as it arrives. Built without a pool, a batch
// is answered from the cache alone, or not at all (NotCached). One batch
// belongs to one request thread; it starts lanes of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/backend/upstream.h"
#include "services/backend/upstream_budget.h"
#include "services/backend/upstream_cache.h"
#include "services/backend/upstream_pool.h"

namespace services {

struct ReportRules {
  std::chrono::milliseconds ttl{2000};  // summary, coins and first page of history
  // The kept confirmed history: a reorganisation deeper than the first page
  // shows within this.
  std::chrono::milliseconds history_ttl{std::chrono::minutes(10)};
  std::size_t max_pages = 400;    // 10 000 confirmed transactions
  std::size_t lanes = 40;         // calls at once for first answers, summaries and coins
  std::size_t history_lanes = 4;  // histories paged at once
};

// What is left to ask once the summaries are known.
struct BatchCost {
  std::size_t calls = 0;  // upstream calls, pages included (an estimate)
  std::size_t pages = 0;  // of which further pages of histories
};

// A batch built without a pool met an answer the cache does not hold, or
// more than it may hand on without the upstream.
class NotCached : public std::runtime_error {
 public:
  NotCached() : std::runtime_error("not in the cache") {}
};

class AddressBatch {
 public:
  // addrs: distinct valid addresses, in the order they are answered. pool
  // nullptr: from the cache only, up to max_cached_bytes of answers.
  AddressBatch(UpstreamCache& cache, UpstreamPool* pool, std::vector<std::string> addrs, ReportRules rules,
               std::size_t max_cached_bytes = 0);
  ~AddressBatch();
  AddressBatch(const AddressBatch&) = delete;
  AddressBatch& operator=(const AddressBatch&) = delete;

  // The addresses whose first answer of history the cache does not hold now.
  std::size_t first_answers_missing() const;

  // Every address's first answer of history side by side, and the summary of
  // each whose first answer is full. Throws UpstreamError for any upstream
  // fault (one spoils the batch; the others stop), CallAbandoned or NotCached.
  void read_first_answers();

  // After read_first_answers(): what read_reports() would still ask.
  BatchCost cost() const;

  // The coins of every address whose history goes past its first answer,
  // side by side, then the further pages of the histories. Throws as
  // read_first_answers(), and also for a history longer than max_pages or
  // listing fewer confirmed transactions than its summary counts.
  void read_reports();

  // After read_reports(): {"addresses": {name: {"used", "utxos", "txs"}}},
  // names[i] being how the request wrote address i.
  std::string json(const std::vector<std::string>& names) const;

  // How many of the addresses have been used.
  std::size_t used() const;

 private:
  struct Item;  // one address's answers
  // How an answer is read: a summary, a list kept as text, a list of transactions.
  enum class Form { Summary, List, Txs };

  std::shared_ptr<const UpstreamCache::Answer> fetch(const std::string& path, std::chrono::milliseconds ttl, Form form);
  TxList page(const std::string& path, const std::string& cursor);
  void charge(std::size_t bytes);
  void read_history(Item& it);

  UpstreamCache& cache_;
  UpstreamPool* pool_;
  const ReportRules rules_;
  const std::size_t max_cached_bytes_;
  std::size_t cached_bytes_ = 0;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace services
