#include "services/backend/address_report.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "services/backend/history_coins.h"
#include "services/backend/upstream_answer.h"

namespace services {

namespace {

// Esplora's first answer of an address's history: up to 50 unconfirmed
// transactions, then up to 25 confirmed (and as many on each further page).
constexpr std::size_t kMempoolPage = 50;
constexpr std::size_t kChainPage = 25;

using AnswerPtr = std::shared_ptr<const UpstreamCache::Answer>;

const AddressSummary& summary_of(const AnswerPtr& a) { return std::get<AddressSummary>(a->value); }
const std::string& text_of(const AnswerPtr& a) { return std::get<std::string>(a->value); }
const TxList& txs_of(const AnswerPtr& a) { return std::get<TxList>(a->value); }

// Over all 32 bytes: an upstream's txids need not differ in any few of them.
struct TxidHash {
  std::size_t operator()(const TxidBytes& t) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
  }
};

// Runs fn(0) .. fn(n - 1) on up to `lanes` threads, this one included. After
// a failure no further item is started and the request gives up its other
// calls (give_up_request); the first failure is rethrown once every started
// item has ended.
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
        {
          std::lock_guard lock(mu);
          if (!first_failure) first_failure = std::current_exception();
          failed = true;
        }
        give_up_request();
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

// One address's answers, and its history as it is gathered: the unconfirmed
// transactions, then the confirmed ones newest first, in segments (what was
// read now, and the part of a kept history it joins), each transaction once.
struct AddressBatch::Item {
  std::string path;        // "/address/<address>"
  std::string script_hex;  // the address's output script
  AnswerPtr info, utxo, first;
  AddressSummary counts;
  TxList unconfirmed, confirmed;  // read now
  AnswerPtr kept;                 // a kept confirmed history whose tail follows `confirmed`
  std::size_t kept_from = 0;
  std::unordered_set<TxidBytes, TxidHash> seen;
  std::int64_t confirmed_count = 0;
  TxidBytes last_seen{};  // the last confirmed transaction of the last page: the cursor

  std::string history_key() const { return "history:" + path; }

  // Takes one answer's items (a page after the first holds confirmed ones
  // only); returns how many confirmed ones it held and how many were new.
  std::pair<std::size_t, std::size_t> take(TxList page, bool confirmed_only) {
    std::size_t confirmed_in_page = 0, fresh = 0;
    for (TxItem& tx : page) {
      if (tx.confirmed) {
        ++confirmed_in_page;
        last_seen = tx.txid;
      } else if (confirmed_only) {
        throw UpstreamError("upstream confirmed page lists an unconfirmed transaction");
      }
      if (!seen.insert(tx.txid).second) continue;
      ++fresh;
      confirmed_count += tx.confirmed;
      (tx.confirmed ? confirmed : unconfirmed).push_back(std::move(tx));
    }
    return {confirmed_in_page, fresh};
  }

  // Joins the kept history's part after the cursor, when it holds the cursor
  // and the whole then adds up to the summary's count, each transaction once.
  bool join(const AnswerPtr& history, const std::unordered_map<TxidBytes, std::size_t, TxidHash>& index) {
    auto at = index.find(last_seen);
    if (at == index.end()) return false;
    const TxList& list = txs_of(history);
    const std::size_t from = at->second + 1;
    if (confirmed_count + static_cast<std::int64_t>(list.size() - from) != counts.chain) return false;
    for (std::size_t k = from; k < list.size(); ++k)
      if (seen.count(list[k].txid)) return false;
    kept = history;
    kept_from = from;
    return true;
  }
};

AddressBatch::AddressBatch(UpstreamCache& cache, UpstreamPool* pool, std::vector<std::string> addrs,
                           ReportRules rules, std::size_t max_cached_bytes)
    : cache_(cache), pool_(pool), rules_(rules), max_cached_bytes_(max_cached_bytes) {
  for (auto& a : addrs) {
    items_.push_back(std::make_unique<Item>());
    items_.back()->path = "/address/" + a;
    items_.back()->script_hex = bitcoin::to_hex(bitcoin::address_to_script(a));
  }
}

AddressBatch::~AddressBatch() = default;

void AddressBatch::charge(std::size_t bytes) {
  if (!pool_) {
    if ((cached_bytes_ += bytes) > max_cached_bytes_) throw NotCached();
    return;
  }
  if (!pool_->budget()) return;
  switch (pool_->budget()->take_bytes(bytes)) {
    case UpstreamBudget::Bytes::Ok: return;
    case UpstreamBudget::Bytes::TooLarge: throw UpstreamError("upstream answers too large in all");
    case UpstreamBudget::Bytes::Abandoned: throw CallAbandoned("request given up");
  }
}

AnswerPtr AddressBatch::fetch(const std::string& path, std::chrono::milliseconds ttl, Form form) {
  if (!pool_) {
    AnswerPtr kept = cache_.peek(path);
    if (!kept) throw NotCached();
    charge(kept->bytes);
    return kept;
  }
  bool here = false;
  AnswerPtr answer = cache_.get(path, ttl, [&] {
    here = true;  // its bytes are charged as they arrive
    UpstreamReply reply = pool_->acquire()->get_text(path);
    if (reply.status < 200 || reply.status > 299)
      throw UpstreamError("upstream answered status " + std::to_string(reply.status));
    switch (form) {
      case Form::Summary: return UpstreamCache::answer_of(read_summary(reply.body));
      case Form::List: return UpstreamCache::answer_of(read_list(reply.body));
      case Form::Txs: break;
    }
    return UpstreamCache::answer_of(read_tx_list(reply.body));
  });
  if (!here) charge(answer->bytes);
  return answer;
}

TxList AddressBatch::page(const std::string& path, const std::string& cursor) {
  if (!pool_) throw NotCached();
  UpstreamReply reply = pool_->acquire()->get_text(path + "/txs/chain/" + cursor);
  if (reply.status < 200 || reply.status > 299)
    throw UpstreamError("upstream answered status " + std::to_string(reply.status));
  return read_tx_list(reply.body);
}

std::size_t AddressBatch::first_answers_missing() const {
  std::vector<std::string> keys;
  for (const auto& it : items_) keys.push_back(it->path + "/txs");
  if (!pool_) return static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), [&](const std::string& k) {
    return !cache_.fresh(k);
  }));
  return cache_.missing(keys);
}

void AddressBatch::read_first_answers() {
  std::size_t misses = pool_ ? first_answers_missing() : 0;
  // Threads only for what the cache cannot answer: a repeated batch is
  // assembled on this thread alone.
  in_lanes(items_.size(), std::max<std::size_t>(1, std::min(rules_.lanes, misses)), [&](std::size_t i) {
    Item& it = *items_[i];
    it.first = fetch(it.path + "/txs", rules_.ttl, Form::Txs);
    std::int64_t confirmed = 0, unconfirmed = 0;
    for (const TxItem& tx : txs_of(it.first)) ++(tx.confirmed ? confirmed : unconfirmed);
    if (confirmed < static_cast<std::int64_t>(kChainPage) && unconfirmed < static_cast<std::int64_t>(kMempoolPage)) {
      // Neither part is full: this is the whole history, and so its counts
      // and its coins (most addresses, and every unused one, end here).
      it.counts = {confirmed, unconfirmed};
      if (!it.counts.used()) return;
      auto coins = std::make_shared<const UpstreamCache::Answer>(
          UpstreamCache::answer_of(coins_of_history(txs_of(it.first), it.script_hex)));
      charge(coins->bytes);
      it.utxo = std::move(coins);
      return;
    }
    // More may follow: the summary tells how much, and so what it costs.
    it.info = fetch(it.path, rules_.ttl, Form::Summary);
    it.counts = summary_of(it.info);
  });
}

BatchCost AddressBatch::cost() const {
  BatchCost cost;
  std::vector<std::string> lists;
  for (const auto& it : items_) {
    if (!it->counts.used() || it->utxo) continue;
    lists.push_back(it->path + "/utxo");
    // Pages after the first answer: as many as the confirmed ones not kept
    // fill, when more than one page's worth is not kept.
    std::int64_t unknown = it->counts.chain;
    if (auto kept = cache_.find(it->history_key())) unknown -= static_cast<std::int64_t>(txs_of(kept).size());
    if (unknown >= static_cast<std::int64_t>(kChainPage))
      cost.pages += static_cast<std::size_t>(unknown) / kChainPage;
  }
  cost.calls += cache_.missing(lists) + cost.pages;
  return cost;
}

void AddressBatch::read_history(Item& it) {
  std::size_t confirmed_in_page = it.take(txs_of(it.first), false).first;
  if (confirmed_in_page < kChainPage) {
    if (it.confirmed_count < it.counts.chain) throw UpstreamError("upstream history shorter than its count");
    return;
  }
  AnswerPtr kept = pool_ ? cache_.find(it.history_key()) : cache_.peek(it.history_key());
  std::unordered_map<TxidBytes, std::size_t, TxidHash> index;
  if (kept) {
    const TxList& list = txs_of(kept);
    for (std::size_t k = 0; k < list.size(); ++k) index.emplace(list[k].txid, k);
  }
  std::size_t pages_read = 0;
  for (std::size_t pages = 1; confirmed_in_page >= kChainPage; ++pages) {
    // Once the pages read meet the kept history, the rest is known.
    if (kept) {
      if (it.join(kept, index)) return charge(kept->bytes);
      if (index.count(it.last_seen)) kept = nullptr;  // it no longer adds up: read it all afresh
    }
    if (pages == rules_.max_pages) throw UpstreamError("upstream history longer than the bound");
    ++pages_read;
    const auto [in_page, fresh] = it.take(page(it.path, txid_hex(it.last_seen)), true);
    if (fresh == 0 && in_page > 0) throw UpstreamError("upstream repeats a history page");
    confirmed_in_page = in_page;
  }
  if (it.confirmed_count < it.counts.chain) throw UpstreamError("upstream history shorter than its count");
  if (pages_read == 0) return;
  // What was paged through is kept, and handed on from there.
  auto history = std::make_shared<const UpstreamCache::Answer>(UpstreamCache::answer_of(std::move(it.confirmed)));
  it.confirmed.clear();
  cache_.put(it.history_key(), history, rules_.history_ttl);
  it.kept = std::move(history);
  it.kept_from = 0;
}

void AddressBatch::read_reports() {
  std::vector<Item*> used, busy;
  for (const auto& it : items_) {
    if (!it->counts.used()) continue;
    used.push_back(it.get());
    if (!it->utxo) busy.push_back(it.get());
  }
  const std::size_t lanes = pool_ ? rules_.lanes : 1;
  // The coins of the addresses whose history goes on past its first answer,
  // all at once.
  in_lanes(busy.size(), lanes, [&](std::size_t k) {
    Item& it = *busy[k];
    it.utxo = fetch(it.path + "/utxo", rules_.ttl, Form::List);
  });
  // Then the histories, a few at a time: each is paged one page after another.
  in_lanes(used.size(), pool_ ? rules_.history_lanes : 1, [&](std::size_t k) { read_history(*used[k]); });
}

std::size_t AddressBatch::used() const {
  std::size_t n = 0;
  for (const auto& it : items_) n += it->counts.used();
  return n;
}

std::string AddressBatch::json(const std::vector<std::string>& names) const {
  std::size_t size = 32;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& it = *items_[i];
    size += names[i].size() + 48;
    if (!it.counts.used()) continue;
    size += text_of(it.utxo).size();
    for (const TxList* list : {&it.unconfirmed, &it.confirmed})
      for (const TxItem& tx : *list) size += tx.json.size() + 1;
    if (it.kept)
      for (std::size_t k = it.kept_from; k < txs_of(it.kept).size(); ++k) size += txs_of(it.kept)[k].json.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += R"({"addresses":{)";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& it = *items_[i];
    if (i) out += ',';
    append_json_string(out, names[i]);
    if (!it.counts.used()) {
      out += R"(:{"used":false,"utxos":[],"txs":[]})";
      continue;
    }
    out += R"(:{"used":true,"utxos":)";
    out += text_of(it.utxo);
    out += R"(,"txs":[)";
    bool first = true;
    auto add = [&](const TxList& list, std::size_t from) {
      for (std::size_t k = from; k < list.size(); ++k) {
        if (!first) out += ',';
        first = false;
        out += list[k].json;
      }
    };
    add(it.unconfirmed, 0);
    add(it.confirmed, 0);
    if (it.kept) add(txs_of(it.kept), it.kept_from);
    out += "]}";
  }
  out += "}}";
  return out;
}

}  // namespace services
