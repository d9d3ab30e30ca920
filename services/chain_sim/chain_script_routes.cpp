// The Esplora families that describe one output script, reached by address
// (/api/address/:address/...) or by script hash (/api/scripthash/:hash/...,
// the SHA-256 of the script in hex, in its natural byte order as Esplora
// takes it): the summary, /utxo, /txs (up to 50 unconfirmed then the newest
// 25 confirmed), /txs/chain[/:last_seen_txid] (25 confirmed per page, newest
// first) and /txs/mempool (up to 50 unconfirmed).
#include <algorithm>
#include <cctype>

#include <httplib.h>

#include "bitcoin/address.h"
#include "bitcoin/bytes.h"
#include "services/chain_sim/chain_routes.h"
#include "services/chain_sim/esplora_json.h"

namespace services {

namespace {

// Esplora's page sizes.
constexpr std::size_t kMempoolTxs = 50;
constexpr std::size_t kChainTxsPerPage = 25;

const char* const kFamily = R"(/api/(address|scripthash)/([^/]{1,100}))";

void send_json(httplib::Response& res, const EJson& value) {
  res.status = 200;
  res.set_content(value.dump(-1, ' ', false, EJson::error_handler_t::replace), "application/json");
}

void send_text(httplib::Response& res, const std::string& text, int status) {
  res.status = status;
  res.set_content(text, "text/plain");
}

bool is_hex64(const std::string& s) { return s.size() == 64 && bitcoin::is_hex(s); }

// The script a request names. `known` is false for a script hash the chain
// has never seen: it answers as a script without any transaction.
struct Named {
  bool script_hash = false;
  std::string id;  // the address or hash as written
  bitcoin::Bytes script;
  bool known = true;
};

// The script of the request's path, or a 400 answer and nullopt.
std::optional<Named> named(const httplib::Request& req, httplib::Response& res, const Chain& chain) {
  Named n;
  n.script_hash = req.matches[1] == "scripthash";
  n.id = req.matches[2].str();
  if (!n.script_hash) {
    try {
      n.script = bitcoin::address_to_script(n.id);
    } catch (const bitcoin::AddressError&) {
      send_text(res, "Invalid Bitcoin address", 400);
      return std::nullopt;
    }
    return n;
  }
  if (!is_hex64(n.id)) {
    send_text(res, "Invalid scripthash", 400);
    return std::nullopt;
  }
  const bitcoin::Bytes raw = bitcoin::from_hex(n.id);
  bitcoin::Hash256 hash;
  std::copy(raw.begin(), raw.end(), hash.begin());
  const auto script = chain.script_with_hash(hash);
  n.known = script.has_value();
  if (script) n.script = *script;
  return n;
}

EJson tx_list(const std::vector<TxView>& txs) {
  EJson list = EJson::array();
  for (const auto& v : txs) list.push_back(tx_json(v));
  return list;
}

}  // namespace

void add_script_routes(httplib::Server& svr, Chain& chain) {
  const std::string family = kFamily;
  svr.Get(family, [&chain](const httplib::Request& req, httplib::Response& res) {
    const auto n = named(req, res, chain);
    if (!n) return;
    const auto stats = n->known ? chain.address_stats(n->script) : std::pair<AddressStats, AddressStats>{};
    send_json(res, n->script_hash ? scripthash_json(n->id, stats) : address_json(n->id, stats));
  });
  svr.Get(family + "/utxo", [&chain](const httplib::Request& req, httplib::Response& res) {
    const auto n = named(req, res, chain);
    if (!n) return;
    EJson list = EJson::array();
    if (n->known)
      for (const auto& u : chain.utxos(n->script)) list.push_back(utxo_json(u));
    send_json(res, list);
  });
  svr.Get(family + "/txs", [&chain](const httplib::Request& req, httplib::Response& res) {
    const auto n = named(req, res, chain);
    if (!n) return;
    send_json(res,
              tx_list(n->known ? chain.address_txs(n->script, kMempoolTxs, kChainTxsPerPage) : std::vector<TxView>{}));
  });
  svr.Get(family + "/txs/mempool", [&chain](const httplib::Request& req, httplib::Response& res) {
    const auto n = named(req, res, chain);
    if (!n) return;
    send_json(res, tx_list(n->known ? chain.address_mempool_txs(n->script, kMempoolTxs) : std::vector<TxView>{}));
  });
  // The first page of the confirmed ones, and the page after a txid seen. A
  // cursor the script's confirmed transactions do not hold (unknown, still
  // unconfirmed, or dropped by a reorganisation) ends the list, as Esplora
  // skips until it meets the cursor: 200 and no transactions.
  svr.Get(family + R"(/txs/chain(?:/([^/]{1,100}))?)", [&chain](const httplib::Request& req, httplib::Response& res) {
    const auto n = named(req, res, chain);
    if (!n) return;
    const std::string last_seen = req.matches[3].matched ? req.matches[3].str() : "";
    if (!last_seen.empty() && !is_hex64(last_seen)) return send_text(res, "Invalid txid", 400);
    send_json(res, tx_list(n->known ? chain.address_chain_txs(n->script, bitcoin::ascii_lower(last_seen),
                                                              kChainTxsPerPage)
                                    : std::vector<TxView>{}));
  });
}

}  // namespace services
