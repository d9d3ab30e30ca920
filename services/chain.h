// The simulated chain: confirmed blocks and a mempool held in memory, with the
// checks a node makes before it accepts a transaction spending P2WPKH coins.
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
#include "bitcoin/transaction.h"

namespace services {

inline constexpr std::int64_t DUST_LIMIT = 546;
using bitcoin::MAX_MONEY;

// A transaction the chain refuses. what() is the reason, as a node words it.
class TxRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  std::string hash;        // display-order hex
  std::int64_t time = 0;   // Unix seconds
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
  std::size_t max_txs = 200'000;      // confirmed and unconfirmed together
  std::size_t max_mempool = 20'000;
};

class Chain {
 public:
  // Starts with a genesis block at height 0 with time genesis_time.
  explicit Chain(std::int64_t genesis_time = 1'700'000'000, ChainLimits limits = {});

  // Validates a raw transaction (hex) as a node would for P2WPKH spends and
  // puts it in the mempool. Returns its txid. Throws TxRejected with the
  // reason, ChainFull when no more transactions fit.
  std::string submit(const std::string& hex);

  // Creates a coinbase-like transaction (one input without prevout) paying
  // value satoshis to script. Confirmed: mined at once in a block of its own;
  // otherwise left in the mempool. Throws std::invalid_argument for a value
  // outside 1 .. MAX_MONEY, ChainFull.
  std::string pay(const bitcoin::Bytes& script, std::int64_t value, bool confirmed);

  // Confirms the whole mempool in a new block whose time is later than every
  // earlier block's. Returns the block.
  BlockInfo mine();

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
    std::uint64_t arrival = 0;
    int height = -1;         // -1 while in the mempool
    std::size_t position = 0;  // index within its block
  };

  void check_scripts(const bitcoin::Transaction& tx, const std::vector<std::optional<Coin>>& prevouts) const;
  std::string add_entry(bitcoin::Transaction tx, std::vector<std::optional<Coin>> prevouts, std::int64_t fee);
  BlockInfo mine_locked(const std::vector<std::string>& txids);
  TxView view(const std::string& txid, const Entry& e) const;
  TxStatus status_of(const Entry& e) const;

  mutable std::mutex mu_;
  ChainLimits limits_;
  std::map<std::string, Entry> txs_;
  std::map<OutKey, std::string> spent_by_;
  std::map<bitcoin::Bytes, std::vector<std::string>> by_script_;  // txids in arrival order
  std::vector<std::string> mempool_;                              // arrival order
  std::vector<BlockInfo> blocks_;
  FeeEstimates fees_;
  std::uint64_t arrivals_ = 0;
};

}  // namespace services
