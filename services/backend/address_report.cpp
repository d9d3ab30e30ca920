#include "services/backend/address_report.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "bitcoin/bytes.h"
#include "services/backend/upstream_budget.h"

namespace services {

namespace {

constexpr std::size_t kChainPage = 25;

// GET path as JSON through the cache; adds the answer's size to bytes. The
// shared answer is held by keep.
const OJson& cached_json(UpstreamCache& cache, UpstreamPool& pool, const std::string& path,
                         std::chrono::milliseconds ttl, std::shared_ptr<const UpstreamCache::Answer>& keep,
                         std::size_t& bytes) {
  keep = cache.get(path, ttl, [&] {
    std::size_t got = 0;
    OJson value = upstream_json(pool, path, got);
    return UpstreamCache::Answer{std::move(value), got};
  });
  bytes += keep->bytes;
  return keep->value;
}

bool is_hex64(const std::string& s) { return s.size() == 64 && bitcoin::is_hex(s); }

// The transactions gathered so far, each once, in the order first seen.
class History {
 public:
  // Adds the items of one answer (confirmed_only for any after the first);
  // returns how many were new.
  std::size_t take(const OJson& page, bool confirmed_only) {
    if (!page.is_array()) throw UpstreamError("upstream history is not a list");
    confirmed_in_page_ = 0;
    std::size_t fresh = 0;
    for (const OJson& item : page) {
      if (!item.is_object() || !item.contains("txid") || !item["txid"].is_string() ||
          !is_hex64(item["txid"].get<std::string>()) || !item.contains("status") || !item["status"].is_object() ||
          !item["status"].contains("confirmed") || !item["status"]["confirmed"].is_boolean())
        throw UpstreamError("upstream history item without txid or status");
      const std::string txid = bitcoin::ascii_lower(item["txid"].get<std::string>());
      const bool confirmed = item["status"]["confirmed"].get<bool>();
      if (confirmed) {
        ++confirmed_in_page_;
        cursor_ = txid;
      } else if (confirmed_only) {
        throw UpstreamError("upstream confirmed page lists an unconfirmed transaction");
      }
      if (!seen_.insert(txid).second) continue;
      confirmed_total_ += confirmed;
      list_.push_back(item);
      ++fresh;
    }
    return fresh;
  }

  bool may_continue() const { return confirmed_in_page_ >= kChainPage; }
  const std::string& cursor() const { return cursor_; }
  std::int64_t confirmed() const { return confirmed_total_; }
  const OJson& list() const { return list_; }

  // The confirmed part, newest first: what later requests may reuse.
  OJson confirmed_list() const {
    OJson out = OJson::array();
    for (const OJson& item : list_)
      if (item["status"]["confirmed"].get<bool>()) out.push_back(item);
    return out;
  }

 private:
  OJson list_ = OJson::array();
  std::unordered_set<std::string> seen_;
  std::string cursor_;
  std::size_t confirmed_in_page_ = 0;
  std::int64_t confirmed_total_ = 0;
};

// The kept confirmed history after cursor, or nullopt when none is kept or
// it does not reach back to cursor.
std::optional<OJson> kept_after(const UpstreamCache& cache, const std::string& key, const std::string& cursor) {
  const auto kept = cache.peek(key);
  if (!kept || !kept->value.is_array()) return std::nullopt;
  const OJson& list = kept->value;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]["txid"] != cursor) continue;
    OJson rest = OJson::array();
    for (std::size_t k = i + 1; k < list.size(); ++k) rest.push_back(list[k]);
    return rest;
  }
  return std::nullopt;
}

OJson whole_history(UpstreamCache& cache, UpstreamPool& pool, const std::string& path, const OJson& first,
                    std::int64_t chain_count, const ReportRules& rules, std::size_t& bytes) {
  History h;
  h.take(first, false);
  if (!h.may_continue()) {
    if (h.confirmed() < chain_count) throw UpstreamError("upstream history shorter than its count");
    return h.list();
  }
  const std::string key = "history:" + path;
  if (auto rest = kept_after(cache, key, h.cursor())) {
    History joined = h;
    joined.take(*rest, true);
    // A kept history that no longer adds up (a reorganisation) is read afresh.
    if (joined.confirmed() == chain_count) return joined.list();
  }
  std::size_t fetched = 0;
  for (std::size_t pages = 1; h.may_continue(); ++pages) {
    if (pages == rules.max_pages) throw UpstreamError("upstream history longer than the bound");
    const OJson page = upstream_json(pool, path + "/txs/chain/" + h.cursor(), fetched);
    if (h.take(page, true) == 0 && !page.empty()) throw UpstreamError("upstream repeats a history page");
  }
  bytes += fetched;
  if (h.confirmed() < chain_count) throw UpstreamError("upstream history shorter than its count");
  cache.put(key, UpstreamCache::Answer{h.confirmed_list(), fetched}, rules.history_ttl);
  return h.list();
}

// Runs fn(0) .. fn(n - 1) on up to `lanes` threads, this one included. After
// a failure no further item is started; the first failure is rethrown once
// every started item has ended.
void in_lanes(std::size_t n, std::size_t lanes, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_failure;
  std::mutex mu;
  auto lane = [&] {
    for (std::size_t i = next++; i < n && !failed; i = next++) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!first_failure) first_failure = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < std::min(n, lanes); ++k) {
    try {
      threads.emplace_back(carry_caller(lane));  // its upstream calls are charged to this request's client
    } catch (const std::system_error&) {
      break;  // fewer lanes still finish the work
    }
  }
  lane();
  for (auto& t : threads) t.join();
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace

OJson upstream_json(UpstreamPool& pool, const std::string& path, std::size_t& bytes) {
  UpstreamReply reply = pool.acquire()->get_text(path);
  bytes += reply.body.size();
  if (reply.status < 200 || reply.status > 299)
    throw UpstreamError("upstream answered status " + std::to_string(reply.status));
  auto value = OJson::parse(reply.body, nullptr, false);
  if (value.is_discarded()) throw UpstreamError("upstream answer is not JSON");
  return value;
}

std::vector<OJson> batch_reports(UpstreamCache& cache, UpstreamPool& pool, const std::vector<std::string>& addrs,
                                 const ReportRules& rules, std::size_t lanes, std::size_t max_bytes) {
  struct Item {
    std::string path;
    std::shared_ptr<const UpstreamCache::Answer> info, utxo, first;
    std::int64_t chain = 0;
    bool used = false;
    OJson txs;
  };
  std::vector<Item> items(addrs.size());
  for (std::size_t i = 0; i < addrs.size(); ++i) items[i].path = "/address/" + addrs[i];
  std::atomic<std::size_t> total{0};
  const auto count = [&](std::size_t bytes) {
    if ((total += bytes) > max_bytes) throw UpstreamError("upstream answers too large in all");
  };
  const auto fetch = [&](const std::string& path, std::shared_ptr<const UpstreamCache::Answer>& keep) {
    std::size_t bytes = 0;
    cached_json(cache, pool, path, rules.ttl, keep, bytes);
    count(bytes);
  };

  in_lanes(items.size(), lanes, [&](std::size_t i) {
    Item& it = items[i];
    fetch(it.path, it.info);
    auto stat = [&](const char* stats) { return it.info->value.at(stats).at("tx_count").get<std::int64_t>(); };
    it.chain = stat("chain_stats");
    it.used = it.chain + stat("mempool_stats") > 0;
  });
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].used) used.push_back(i);
  // Coins and the first page of history of each used address, all at once.
  in_lanes(2 * used.size(), lanes, [&](std::size_t k) {
    Item& it = items[used[k / 2]];
    if (k % 2 == 0)
      fetch(it.path + "/utxo", it.utxo);
    else
      fetch(it.path + "/txs", it.first);
  });
  in_lanes(used.size(), lanes, [&](std::size_t k) {
    Item& it = items[used[k]];
    if (!it.utxo->value.is_array()) throw UpstreamError("upstream coins are not a list");
    std::size_t bytes = 0;
    it.txs = whole_history(cache, pool, it.path, it.first->value, it.chain, rules, bytes);
    count(bytes);
  });

  std::vector<OJson> reports;
  reports.reserve(items.size());
  for (Item& it : items) {
    OJson report{{"used", it.used}, {"utxos", OJson::array()}, {"txs", OJson::array()}};
    if (it.used) {
      report["utxos"] = it.utxo->value;
      report["txs"] = std::move(it.txs);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace services
