// The wallet backend's actions on top of an Esplora upstream: address
// reports gathered with a few lanes, fee estimates, broadcast, and one
// transaction's raw form. Upstream answers go through a shared cache that
// asks identical questions once. Every action names who asks: its upstream
// calls are charged to that client, and what it may hold and how long it may
// run are bounded before it runs long. Safe to share by threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "services/backend/place_caps.h"
#include "services/backend/redis_link.h"
#include "services/backend/shared_answers.h"
#include "services/backend/shared_budget.h"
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
  std::size_t workers = 40;               // upstream calls at once per request for first answers, summaries, coins
  std::size_t history_lanes = 4;          // histories one request pages at once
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
  // Upstream answer bytes one request may hold: far above any real wallet's
  // history, and a ceiling on what one request can make us hold.
  std::size_t max_answer_bytes = 64 << 20;
  // Requests paging long histories at once (more than long_history_pages
  // pages still to read): in all, per client, per network. A request for one
  // past these is refused at once with 503, so that long histories never hold
  // every worker.
  std::size_t long_history_pages = 16;
  std::size_t long_requests = 4;
  std::size_t long_per_client = 1;
  std::size_t long_per_network = 2;
  UpstreamLimits limits;  // what clients may ask of the upstream
  // Several backends behind one balancer: the Redis they share ("" for
  // none), how long one round trip to it may take, and how many backends
  // share it (each keeps to its share of the limits while Redis is down).
  std::string redis;
  std::chrono::milliseconds redis_timeout{100};
  std::size_t instances = 1;
};

// Who asks: the client charged for the upstream calls (an IPv4 address or an
// IPv6 /64) and its network (peer_address.h).
struct Requester {
  std::string client;
  std::string network;
};
// The requester a peer address stands for.
Requester requester_of(const std::string& address);

// An HTTP status and its JSON body, with the wait a refusal names.
struct Reply {
  int status = 200;
  std::string json;
  std::optional<std::chrono::seconds> retry_after;

  Reply() = default;
  Reply(int status, const OJson& body);
  static Reply text(int status, std::string json);
  OJson body() const { return OJson::parse(json); }
};

class Backend {
 public:
  // Throws std::invalid_argument for an unusable upstream root or Redis
  // address.
  explicit Backend(BackendConfig config);

  // POST body {"addresses": [...]} -> {"addresses": {addr: {"used","utxos","txs"}}}
  // in request order, each history whole (address_report.h). 400 {"error"}
  // for a bad request; 429 with Retry-After when the client's allowance cannot
  // pay for the uncached lookups, or, once the summaries are known, for the
  // calls and pages still to make; 503 with Retry-After when the upstream has
  // asked for a pause, no turn comes in time, or the request would page a long
  // history while others already do; 502 {"error"} when the upstream fails for
  // any address.
  Reply addresses(const std::string& body, const Requester& who) const;

  // The same answer, when the cache holds every part of it and it is small:
  // never calls the upstream and never waits, for the server's I/O threads.
  // nullopt when the request needs more than the cache (or is malformed).
  std::optional<Reply> cached_addresses(const std::string& body) const;

  // {"fast","normal","slow","economy"} from the upstream's recommended fees;
  // 502 {"error"} when it fails, 503 with Retry-After during a pause.
  Reply fees(const Requester& who) const;

  // POST body {"hex"}: the raw transaction, read as one before anything else
  // (400 for anything that is not a transaction, the upstream untouched),
  // then forwarded. {"txid"} when accepted, 400 {"error": the upstream's
  // reason} when refused, 502 when unreachable. Unless refused, the cached
  // answers of the addresses it pays and of those whose coins it spends
  // (where its inputs show them) are forgotten.
  Reply broadcast(const std::string& body, const Requester& who) const;

  // {"hex"} of the transaction with this txid (64 lower-case hex digits),
  // checked to hash to it. 400 {"error"} for a malformed txid, 404 when the
  // upstream does not know it, 502 when it fails or sends another transaction.
  Reply tx(const std::string& txid, const Requester& who) const;

  // Charges and paces every upstream call.
  UpstreamBudget& budget() const { return budget_; }

 private:
  BackendConfig config_;
  std::unique_ptr<RedisLink> redis_;  // null without --redis
  std::unique_ptr<SharedAnswers> shared_answers_;
  std::unique_ptr<SharedBudget> shared_budget_;
  mutable UpstreamBudget budget_;
  Upstream upstream_;
  mutable UpstreamPool pool_;
  mutable UpstreamCache cache_;
  mutable PlaceCaps long_requests_;
};

}  // namespace services
