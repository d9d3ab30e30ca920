// The wallet backend's actions on top of an Esplora upstream: address
// reports gathered with a few workers, fee estimates, broadcast, and one
// transaction's raw form. Upstream answers go through a shared cache that
// asks identical questions once. Safe to share by threads.
#pragma once

#include <chrono>
#include <string>

#include "services/backend/upstream.h"
#include "services/backend/upstream_budget.h"
#include "services/backend/upstream_cache.h"
#include "services/backend/upstream_pool.h"

namespace services {

struct BackendConfig {
  std::string upstream = "http://127.0.0.1:18380/api";
  std::chrono::seconds upstream_timeout{10};
  std::string ca_file;
  std::size_t max_batch = 100;            // addresses per request
  std::size_t workers = 40;               // upstream calls at once per request
  std::size_t upstream_connections = 96;  // kept-alive, shared by all requests: calls at once in all
  // Address answers are reused this long: a new payment, even unconfirmed,
  // shows within this plus one upstream fetch.
  std::chrono::milliseconds address_ttl{2000};
  // An address's confirmed history, kept so that a busy address is not paged
  // through again on every refresh; and how many pages are read at most.
  std::chrono::milliseconds history_ttl{std::chrono::minutes(10)};
  std::size_t max_history_pages = 400;
  // A txid's transaction never changes; this only bounds how long it stays.
  std::chrono::hours tx_ttl{24};
  std::size_t cache_bytes = 64 << 20;
  UpstreamLimits limits;  // what clients may ask of the upstream
};

// An HTTP status and its JSON body.
struct Reply {
  int status = 200;
  OJson body;
};

class Backend {
 public:
  // Throws std::invalid_argument for an unusable upstream root.
  explicit Backend(BackendConfig config);

  // POST body {"addresses": [...]} -> {"addresses": {addr: {"used","utxos","txs"}}}
  // in request order, each history whole (address_report.h). 400 {"error"}
  // for a bad request, 502 {"error"} when the upstream fails for any address.
  Reply addresses(const std::string& body) const;

  // {"fast","normal","slow","economy"} from the upstream's recommended fees;
  // 502 {"error"} when it fails.
  Reply fees() const;

  // POST body {"hex"}: forwards the raw transaction. {"txid"} when accepted,
  // 400 {"error": the upstream's reason} when refused, 502 when unreachable.
  Reply broadcast(const std::string& body) const;

  // {"hex"} of the transaction with this txid (64 lower-case hex digits),
  // checked to hash to it. 400 {"error"} for a malformed txid, 404 when the
  // upstream does not know it, 502 when it fails or sends another transaction.
  Reply tx(const std::string& txid) const;

  // Upstream lookups an address batch body would start now: its distinct
  // valid addresses without a fresh cached answer (0 for a malformed body).
  std::size_t lookups_for(const std::string& body) const;

  // Charges and paces every upstream call; requests name their client to it.
  UpstreamBudget& budget() const { return budget_; }

 private:
  BackendConfig config_;
  mutable UpstreamBudget budget_;
  Upstream upstream_;
  mutable UpstreamPool pool_;
  mutable UpstreamCache cache_;
};

}  // namespace services
