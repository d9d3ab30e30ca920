// The transactions that created the wallet's coins, fetched as raw bytes and
// checked against their txid, so that a coin's value and script never rest
// on a service's word alone. fetch_prev_tx blocks (call it from a background
// task); PrevTxCache may be shared by several threads.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bitcoin/transaction.h"
#include "wallet_core/remote/services.h"

namespace wallet {

// The transaction whose txid is the 64 hex digits txid (display order): the
// backend's GET api + "?action=tx&txid=" + txid, answering {"hex": "..."};
// if that fails in any way (connection, status, not JSON, no "hex", bytes
// that are no transaction), the explorer's GET esplora + "/tx/" + txid +
// "/hex", a plain-text body. Throws ValueError for a txid that is not 64 hex
// digits, and a ValueError saying the service gave wrong data when the
// transaction received does not hash (double SHA-256 without witnesses) to
// txid. When the explorer fails too, its failure passes through
// (NetworkError, HttpError, AnswerError for a body that is no transaction).
bitcoin::Transaction fetch_prev_tx(const std::string& txid, const Endpoints& ep = {});

// Checked transactions by txid (lower case). A transaction never changes once
// its txid is known; those fetched are kept while they fit the bounds (at
// most max_entries of them, holding at most max_bytes), the least recently
// used given up first, so that no service can make the cache grow; those
// this wallet signed itself (put) are kept for the life of the cache (one
// unlocked wallet). All members are safe to call from several threads.
class PrevTxCache {
 public:
  static constexpr std::size_t MAX_ENTRIES = 512;
  static constexpr std::size_t MAX_BYTES = 32u << 20;

  explicit PrevTxCache(std::size_t max_entries = MAX_ENTRIES, std::size_t max_bytes = MAX_BYTES)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // The cached transaction, or fetch_prev_tx's on a miss (stored only when
  // it succeeds). Throws as fetch_prev_tx does. The lock is not held while
  // fetching: two threads missing the same txid may both fetch it.
  std::shared_ptr<const bitcoin::Transaction> get(const std::string& txid, const Endpoints& ep = {});
  // Where a miss is fetched from: any source, trusted or not.
  using Fetch = std::function<bitcoin::Transaction(const std::string& txid)>;

  // The same with the transaction taken from fetch, which need not check
  // it: what it returns is stored only when it hashes to txid, otherwise
  // this throws the ValueError of fetch_prev_tx. Whatever fetch throws
  // passes through.
  std::shared_ptr<const bitcoin::Transaction> get(const std::string& txid, const Fetch& fetch);

  // Stores tx under its own txid, for the life of the cache: for a
  // transaction the wallet built and signed itself, whose coins it may spend
  // before any service has it.
  void put(bitcoin::Transaction tx);

  // The cached transaction, or null; never fetches.
  std::shared_ptr<const bitcoin::Transaction> find(const std::string& txid) const;

  // Transactions held, and the bytes they hold (kept_size), own ones included.
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::shared_ptr<const bitcoin::Transaction> tx;
    std::size_t bytes = 0;
    bool own = false;
    std::list<std::string>::iterator used;  // its place in used_, unless own
  };
  // Stores tx under txid (lower case) unless there already; evicts past the bounds.
  std::shared_ptr<const bitcoin::Transaction> store(const std::string& txid,
                                                   std::shared_ptr<const bitcoin::Transaction> tx, bool own);

  const std::size_t max_entries_, max_bytes_;
  mutable std::mutex m_;
  std::map<std::string, Entry> txs_;
  // Fetched entries, the most recently used first.
  mutable std::list<std::string> used_;
  std::size_t fetched_bytes_ = 0, own_bytes_ = 0;
};

// The memory a parsed transaction holds: its scripts and witnesses with the
// objects that hold them.
std::size_t kept_size(const bitcoin::Transaction& tx);

}  // namespace wallet
