// The simulated chain: confirmed blocks and a mempool held in memory. It
// judges each transaction as a node with default settings would: consensus
// (coins exist and are unspent, amounts, P2WPKH signatures, coinbase
// maturity) and relay policy (chain_policy.h, minimum relay fee, lock times,
// BIP-68, chain limits, full replace-by-fee). Funding comes from a faucet
// whose coins the chain premines for itself under a key made at start-up.
// Every public method locks one mutex: a Chain is safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitcoin/amount.h"
#include "bitcoin/hash.h"
#include "bitcoin/secure.h"
#include "bitcoin/transaction.h"
#include "services/chain_sim/chain_policy.h"

namespace services {

using bitcoin::MAX_MONEY;

// The chain is full: it holds as many transactions as it is allowed to.
class ChainFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FeeEstimates {
  double fastest = 20, half_hour = 10, hour = 5, economy = 2, minimum = 1;
};

struct Coin {
  bitcoin::Bytes script;
  std::int64_t value = 0;
};

struct BlockInfo {
  int height = 0;
  std::string hash;       // display-order hex
  std::int64_t time = 0;  // Unix seconds
  std::vector<std::string> txids;
};

// Where a transaction stands, as the explorer reports it.
struct TxStatus {
  bool confirmed = false;
  int block_height = 0;
  std::string block_hash;
  std::int64_t block_time = 0;
};

// A transaction as the chain knows it: parsed, with the coins it spends.
struct TxView {
  std::string txid;
  bitcoin::Transaction tx;
  std::vector<std::optional<Coin>> prevouts;  // nullopt for a coinbase input
  std::int64_t fee = 0;
  std::int64_t size = 0;
  std::int64_t weight = 0;
  TxStatus status;
};

struct AddressStats {
  std::int64_t funded_txo_count = 0, funded_txo_sum = 0, spent_txo_count = 0, spent_txo_sum = 0, tx_count = 0;
};

struct UtxoView {
  std::string txid;
  std::uint32_t vout = 0;
  std::int64_t value = 0;
  TxStatus status;
};

struct ChainLimits {
  std::size_t max_txs = 200'000;  // confirmed and unconfirmed together
  std::size_t max_mempool = 20'000;
  std::size_t faucet_coins = 1'000;  // the faucet's 20 million BTC, premined in this many coins
};

class Chain {
 public:
  // Starts with a genesis block at time genesis_time, a premine block at
  // height 1 whose coinbase pays `premine` (outputs 0 on) and then the
  // faucet's coins, and empty blocks 600 s apart until those coins are mature
  // (tip at height COINBASE_MATURITY). The faucet key is drawn from the
  // operating system's random source and never leaves the Chain.
  explicit Chain(std::int64_t genesis_time = 1'700'000'000, ChainLimits limits = {},
                 std::vector<bitcoin::TxOut> premine = {});
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Validates a raw transaction (hex) as a node would and puts it in the
  // mempool, evicting what it replaces. Returns its txid. Throws TxRejected
  // with the reason, ChainFull when no more transactions fit.
  std::string submit(const std::string& hex);

  // Pays value satoshis to script in output 0 of an ordinary transaction from
  // the faucet (change back to the faucet), accepted under the same rules as
  // any other. Confirmed: mined at once with any unconfirmed ancestors, the
  // rest of the mempool left alone. Throws std::invalid_argument for a value
  // outside 1 .. what the faucet holds, TxRejected for a payment nodes would
  // not relay (dust, a non-standard script), ChainFull.
  std::string pay(const bitcoin::Bytes& script, std::int64_t value, bool confirmed);

  // Confirms the whole mempool in a new block whose time is later than every
  // earlier block's. Returns the block.
  BlockInfo mine();

  // Median time of the last 11 blocks up to `height` (BIP-113): what time
  // locks are judged against.
  std::int64_t median_time_past(int height) const;

  void set_fees(const FeeEstimates& fees);
  FeeEstimates fees() const;

  int height() const;
  std::optional<TxView> tx(const std::string& txid) const;
  std::optional<bitcoin::Bytes> raw_tx(const std::string& txid) const;

  // Explorer views of the address paying to script.
  std::pair<AddressStats, AddressStats> address_stats(const bitcoin::Bytes& script) const;  // chain, mempool
  std::vector<UtxoView> utxos(const bitcoin::Bytes& script) const;
  // Unconfirmed first (newest first, at most max_mempool_txs), then confirmed
  // (newest first, at most max_confirmed).
  std::vector<TxView> address_txs(const bitcoin::Bytes& script, std::size_t max_mempool_txs = 50,
                                  std::size_t max_confirmed = 25) const;
  // Confirmed only, newest first (by block, then position in it): the `limit`
  // that follow last_seen_txid, or the first `limit` when it is empty. As an
  // Esplora skips until it meets the cursor, one that is not among the
  // script's confirmed transactions (unknown, or still unconfirmed) gives none.
  std::vector<TxView> address_chain_txs(const bitcoin::Bytes& script, const std::string& last_seen_txid = "",
                                        std::size_t limit = 25) const;
  // Unconfirmed only, newest first, at most limit.
  std::vector<TxView> address_mempool_txs(const bitcoin::Bytes& script, std::size_t limit = 50) const;
  // The output script whose SHA-256 is hash, for any script the chain has
  // seen; nullopt for one it has not.
  std::optional<bitcoin::Bytes> script_with_hash(const bitcoin::Hash256& hash) const;

  std::size_t mempool_size() const;
  std::vector<BlockInfo> blocks() const;

 private:
  struct OutKey {
    std::string txid;
    std::uint32_t n;
    auto operator<=>(const OutKey&) const = default;
  };
  struct Entry {
    bitcoin::Transaction tx;
    std::vector<std::optional<Coin>> prevouts;
    std::int64_t fee = 0;
    std::int64_t vsize = 0;
    std::uint64_t arrival = 0;
    int height = -1;           // -1 while in the mempool
    std::size_t position = 0;  // index within its block
    bool coinbase() const { return !prevouts.empty() && !prevouts[0]; }
  };

  // chain_accept.cpp: the mempool's rules.
  void check_scripts(const bitcoin::Transaction& tx, const std::vector<std::optional<Coin>>& prevouts) const;
  std::string accept_locked(bitcoin::Transaction tx);
  void check_sequence_locks(const bitcoin::Transaction& tx) const;
  std::set<std::string> mempool_parents(const bitcoin::Transaction& tx) const;
  std::set<std::string> mempool_ancestors(const bitcoin::Transaction& tx) const;
  std::set<std::string> mempool_descendants(const std::string& txid) const;
  void check_truc(const bitcoin::Transaction& tx, const std::string& id, std::int64_t vsize,
                  const std::set<std::string>& ancestors, std::set<std::string>& conflicts,
                  std::set<std::string>& evicted) const;
  void evict(const std::set<std::string>& txids);

  // chain.cpp: records and blocks.
  std::string add_entry(bitcoin::Transaction tx, std::vector<std::optional<Coin>> prevouts, std::int64_t fee);
  BlockInfo mine_locked(const std::vector<std::string>& txids, std::int64_t time);
  std::int64_t next_block_time() const;
  std::int64_t median_time_locked(int height) const;
  TxView view(const std::string& txid, const Entry& e) const;
  // The script's transactions, newest first: unconfirmed by arrival,
  // confirmed by block then position.
  using Listed = std::vector<std::pair<const std::string*, const Entry*>>;
  void history_locked(const bitcoin::Bytes& script, Listed& pool, Listed& confirmed) const;
  TxStatus status_of(const Entry& e) const;
  bool full() const;

  // chain_faucet.cpp: the faucet's coins and payments.
  void premine(std::vector<bitcoin::TxOut> outputs, std::int64_t genesis_time);
  void track_faucet_coins(const std::string& txid, const Entry& e, bool added);
  std::vector<std::pair<OutKey, std::int64_t>> faucet_candidates(std::int64_t value) const;

  mutable std::mutex mu_;
  ChainLimits limits_;
  std::map<std::string, Entry> txs_;
  std::map<OutKey, std::string> spent_by_;
  std::map<bitcoin::Bytes, std::vector<std::string>> by_script_;  // txids in arrival order
  std::map<bitcoin::Hash256, bitcoin::Bytes> script_by_hash_;     // every script seen, by its SHA-256
  std::vector<std::string> mempool_;                              // arrival order
  std::vector<BlockInfo> blocks_;
  FeeEstimates fees_;
  std::uint64_t arrivals_ = 0;
  bitcoin::SecureBytes faucet_secret_;
  bitcoin::Bytes faucet_script_;
  std::map<OutKey, std::int64_t> faucet_utxos_;  // the faucet's unspent coins, confirmed or not
};

}  // namespace services
