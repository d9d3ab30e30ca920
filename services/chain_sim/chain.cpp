/*
 * Keeps the chain's records and answers queries about them. add_entry files a transaction under
 * its txid, its scripts and the coins it spends, and queues it in the mempool; mine_locked later
 * gives it a height and position, which is what turns it from unconfirmed to confirmed. The
 * explorer queries start from by_script_, look up each txid in txs_ and derive the status from the
 * entry's height. Public methods take mu_, while the private helpers rely on the caller holding
 * it, since the mutex is not recursive.
 */
#include "services/chain_sim/chain.h"

#include <algorithm>
#include <chrono>

#include "bitcoin/hash.h"
#include "bitcoin/wire.h"

namespace services {

Chain::Chain(std::int64_t genesis_time, ChainLimits limits, std::vector<bitcoin::TxOut> premine_outputs)
    : limits_(limits) {
  BlockInfo genesis;
  genesis.height = 0;
  genesis.time = genesis_time;
  bitcoin::Hash256 h = bitcoin::sha256d(bitcoin::as_bytes("torvale local chain genesis"));
  genesis.hash = bitcoin::hash_to_display_hex(h);
  // Genesis has to be in place before anything is mined, because mine_locked takes the previous
  // hash and time from blocks_.back().
  blocks_.push_back(genesis);
  premine(std::move(premine_outputs), genesis_time);
}

Chain::~Chain() = default;

bool Chain::full() const { return txs_.size() >= limits_.max_txs || mempool_.size() >= limits_.max_mempool; }

// Expects a transaction already judged acceptable, with prevouts parallel to its inputs and
// nullopt where an input spends no coin. Nothing is checked here.
std::string Chain::add_entry(bitcoin::Transaction tx, std::vector<std::optional<Coin>> prevouts, std::int64_t fee) {
  const std::string id = bitcoin::txid(tx);
  // A set, so a transaction that both spends from and pays to one script is listed once under it.
  // address_stats relies on this to count each transaction once.
  std::set<bitcoin::Bytes> scripts;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    if (!prevouts[i]) continue;
    // The outpoint hash is turned into display hex to match the txid strings that utxos uses as
    // keys.
    spent_by_[{bitcoin::hash_to_display_hex(tx.inputs[i].prevout.hash), tx.inputs[i].prevout.n}] = id;
    scripts.insert(prevouts[i]->script);
  }
  for (const auto& out : tx.outputs) scripts.insert(out.script);
  for (const auto& s : scripts) {
    by_script_[s].push_back(id);
    script_by_hash_.try_emplace(bitcoin::sha256(s), s);
  }
  Entry e;
  e.tx = std::move(tx);
  e.prevouts = std::move(prevouts);
  e.fee = fee;
  // Measured on e.tx because tx has been moved from by now.
  e.vsize = bitcoin::vsize(e.tx);
  e.arrival = arrivals_++;
  auto placed = txs_.emplace(id, std::move(e)).first;
  track_faucet_coins(id, placed->second, true);
  mempool_.push_back(id);
  return id;
}

std::int64_t Chain::next_block_time() const {
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // If the clock lags behind the tip, the tip wins: with a tip at 1000 and a clock at 990 the
  // result is 1001.
  return std::max(now, blocks_.back().time + 1);
}

// Takes up to 11 blocks ending at height, fewer near genesis. Height 10 uses blocks 0 to 10 and
// returns the sixth smallest time; height 3 has four times and returns the third. The caller must
// pass the height of an existing block.
std::int64_t Chain::median_time_locked(int height) const {
  std::vector<std::int64_t> times;
  for (int h = std::max(0, height - 10); h <= height; ++h) times.push_back(blocks_[static_cast<std::size_t>(h)].time);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::int64_t Chain::median_time_past(int height) const {
  std::lock_guard lock(mu_);
  if (height < 0 || height > blocks_.back().height) throw std::out_of_range("no block at that height");
  return median_time_locked(height);
}

// Every txid must already be in txs_, and the caller takes them out of mempool_, which is not
// touched here.
BlockInfo Chain::mine_locked(const std::vector<std::string>& txids, std::int64_t time) {
  BlockInfo block;
  // Height equals the index in blocks_, which status_of and median_time_locked depend on for
  // direct lookup.
  block.height = static_cast<int>(blocks_.size());
  // Block times only go forward, so that the median time past does too.
  block.time = std::max(time, blocks_.back().time + 1);
  // The hash commits to the previous hash, height, time and txids in order, so even empty blocks
  // get different input. It is not a real block header and carries no proof of work.
  bitcoin::Bytes header = bitcoin::from_hex(blocks_.back().hash);
  bitcoin::wire::put_u32(header, static_cast<std::uint32_t>(block.height));
  bitcoin::wire::put_u64(header, static_cast<std::uint64_t>(block.time));
  for (const auto& id : txids) {
    bitcoin::Bytes h = bitcoin::from_hex(id);
    header.insert(header.end(), h.begin(), h.end());
  }
  block.hash = bitcoin::hash_to_display_hex(bitcoin::sha256d(header));
  block.txids = txids;
  for (std::size_t k = 0; k < txids.size(); ++k) {
    Entry& e = txs_.at(txids[k]);
    e.height = block.height;
    e.position = k;
  }
  blocks_.push_back(block);
  return block;
}

BlockInfo Chain::mine() {
  std::lock_guard lock(mu_);
  std::vector<std::string> txids;
  // The swap empties the mempool and hands over its arrival order, which becomes the order within
  // the block.
  txids.swap(mempool_);
  return mine_locked(txids, next_block_time());
}

void Chain::set_fees(const FeeEstimates& fees) {
  std::lock_guard lock(mu_);
  fees_ = fees;
}

FeeEstimates Chain::fees() const {
  std::lock_guard lock(mu_);
  return fees_;
}

int Chain::height() const {
  std::lock_guard lock(mu_);
  return blocks_.back().height;
}

std::size_t Chain::mempool_size() const {
  std::lock_guard lock(mu_);
  return mempool_.size();
}

std::vector<BlockInfo> Chain::blocks() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

TxStatus Chain::status_of(const Entry& e) const {
  TxStatus s;
  // A negative height means the mempool, so the default unconfirmed status is returned.
  if (e.height < 0) return s;
  const BlockInfo& b = blocks_[static_cast<std::size_t>(e.height)];
  s.confirmed = true;
  s.block_height = b.height;
  s.block_hash = b.hash;
  s.block_time = b.time;
  return s;
}

TxView Chain::view(const std::string& txid, const Entry& e) const {
  TxView v;
  v.txid = txid;
  v.tx = e.tx;
  v.prevouts = e.prevouts;
  v.fee = e.fee;
  v.size = static_cast<std::int64_t>(bitcoin::serialize(e.tx).size());
  v.weight = bitcoin::weight(e.tx);
  v.status = status_of(e);
  return v;
}

std::optional<TxView> Chain::tx(const std::string& txid) const {
  std::lock_guard lock(mu_);
  auto it = txs_.find(txid);
  if (it == txs_.end()) return std::nullopt;
  return view(txid, it->second);
}

std::optional<bitcoin::Bytes> Chain::raw_tx(const std::string& txid) const {
  std::lock_guard lock(mu_);
  auto it = txs_.find(txid);
  if (it == txs_.end()) return std::nullopt;
  return bitcoin::serialize(it->second.tx);
}

std::pair<AddressStats, AddressStats> Chain::address_stats(const bitcoin::Bytes& script) const {
  std::lock_guard lock(mu_);
  AddressStats chain, pool;
  auto found = by_script_.find(script);
  if (found == by_script_.end()) return {chain, pool};
  for (const auto& id : found->second) {
    const Entry& e = txs_.at(id);
    // Funding and spending are counted where each transaction stands: a confirmed coin spent by a
    // mempool transaction is funded in chain and spent in pool. A transaction spending 1000 from
    // the script and returning 400 adds both sums, a net of -600.
    AddressStats& s = e.height >= 0 ? chain : pool;
    ++s.tx_count;
    for (const auto& out : e.tx.outputs)
      if (out.script == script) ++s.funded_txo_count, s.funded_txo_sum += out.value;
    for (const auto& coin : e.prevouts)
      if (coin && coin->script == script) ++s.spent_txo_count, s.spent_txo_sum += coin->value;
  }
  return {chain, pool};
}

std::vector<UtxoView> Chain::utxos(const bitcoin::Bytes& script) const {
  std::lock_guard lock(mu_);
  std::vector<UtxoView> list;
  auto found = by_script_.find(script);
  if (found == by_script_.end()) return list;
  for (const auto& id : found->second) {
    const Entry& e = txs_.at(id);
    for (std::uint32_t n = 0; n < e.tx.outputs.size(); ++n) {
      // spent_by_ also records mempool spends, so a coin disappears from the list as soon as an
      // unconfirmed transaction spends it.
      if (e.tx.outputs[n].script != script || spent_by_.count({id, n})) continue;
      list.push_back(UtxoView{id, n, e.tx.outputs[n].value, status_of(e)});
    }
  }
  return list;
}

// The lists hold pointers into by_script_ and txs_, so they are valid only while the caller keeps
// the lock.
void Chain::history_locked(const bitcoin::Bytes& script, Listed& pool, Listed& confirmed) const {
  auto found = by_script_.find(script);
  if (found == by_script_.end()) return;
  for (const auto& id : found->second) {
    const Entry& e = txs_.at(id);
    (e.height >= 0 ? confirmed : pool).push_back({&id, &e});
  }
  std::sort(pool.begin(), pool.end(), [](auto& a, auto& b) { return a.second->arrival > b.second->arrival; });
  // Block position decides ties within a block, so the order is that of the block and not of
  // arrival.
  std::sort(confirmed.begin(), confirmed.end(), [](auto& a, auto& b) {
    if (a.second->height != b.second->height) return a.second->height > b.second->height;
    return a.second->position > b.second->position;
  });
}

std::vector<TxView> Chain::address_txs(const bitcoin::Bytes& script, std::size_t max_mempool_txs,
                                       std::size_t max_confirmed) const {
  std::lock_guard lock(mu_);
  Listed pool, confirmed;
  history_locked(script, pool, confirmed);
  std::vector<TxView> list;
  for (std::size_t k = 0; k < pool.size() && k < max_mempool_txs; ++k)
    list.push_back(view(*pool[k].first, *pool[k].second));
  for (std::size_t k = 0; k < confirmed.size() && k < max_confirmed; ++k)
    list.push_back(view(*confirmed[k].first, *confirmed[k].second));
  return list;
}

std::vector<TxView> Chain::address_chain_txs(const bitcoin::Bytes& script, const std::string& last_seen_txid,
                                             std::size_t limit) const {
  std::lock_guard lock(mu_);
  Listed pool, confirmed;
  history_locked(script, pool, confirmed);
  std::size_t start = 0;
  if (!last_seen_txid.empty()) {
    auto it = std::find_if(confirmed.begin(), confirmed.end(), [&](auto& c) { return *c.first == last_seen_txid; });
    if (it == confirmed.end()) return {};
    // Starts just past the cursor: with confirmed c, b, a and last seen b, start is 2 and only a
    // follows.
    start = static_cast<std::size_t>(it - confirmed.begin()) + 1;
  }
  std::vector<TxView> list;
  // Comparing k - start with limit avoids the overflow that start + limit could have with a huge
  // limit.
  for (std::size_t k = start; k < confirmed.size() && k - start < limit; ++k)
    list.push_back(view(*confirmed[k].first, *confirmed[k].second));
  return list;
}

std::vector<TxView> Chain::address_mempool_txs(const bitcoin::Bytes& script, std::size_t limit) const {
  // Takes no lock itself, because address_txs does and locking twice would deadlock.
  return address_txs(script, limit, 0);
}

std::optional<bitcoin::Bytes> Chain::script_with_hash(const bitcoin::Hash256& hash) const {
  std::lock_guard lock(mu_);
  auto it = script_by_hash_.find(hash);
  if (it == script_by_hash_.end()) return std::nullopt;
  return it->second;
}

}  // namespace services
