/*
 * Keeps a small Bitcoin chain in memory: checks submitted transactions, mines them into blocks and
 * answers queries by txid or script. submit() and pay() both store through add_entry(), which
 * fills txs_, the indexes spent_by_ and by_script_, and mempool_; mining then gives entries a
 * height, and a negative height means unconfirmed. Calls that touch this state take mu_
 * themselves, while add_entry(), mine_locked(), view() and status_of() expect it held.
 */
#include "services/chain.h"

#include <algorithm>
#include <chrono>

#include "bitcoin/ecdsa.h"
#include "bitcoin/hash.h"
#include "bitcoin/sighash.h"
#include "bitcoin/wire.h"
#include "services/script_address.h"

namespace services {

namespace {

constexpr std::uint32_t kNullIndex = 0xFFFFFFFF;
// In weight units, where a byte outside the witness counts four: a transaction without witness
// data may have at most 100,000 bytes.
constexpr std::int64_t kMaxWeight = 400'000;

// The mark of an input that spends no coin. submit() refuses it, so only pay() can bring new money
// into the chain.
bool is_null(const bitcoin::OutPoint& p) {
  return p.n == kNullIndex && std::all_of(p.hash.begin(), p.hash.end(), [](auto b) { return b == 0; });
}

[[noreturn]] void reject(const std::string& reason) { throw TxRejected(reason); }

[[noreturn]] void script_failure(std::size_t input, const std::string& what, bool mandatory = true) {
  reject(std::string(mandatory ? "mandatory-script-verify-flag-failed (" : "non-mandatory-script-verify-flag (") +
         what + "), input " + std::to_string(input));
}

std::string trim(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The genesis block holds no transactions, and its hash comes from a fixed text, so it does not
// depend on genesis_time. With it in place blocks_ is never empty, which the blocks_.back() calls
// rely on.
Chain::Chain(std::int64_t genesis_time, ChainLimits limits) : limits_(limits) {
  BlockInfo genesis;
  genesis.height = 0;
  genesis.time = genesis_time;
  bitcoin::Hash256 h = bitcoin::sha256d(bitcoin::as_bytes("torvale local chain genesis"));
  genesis.hash = bitcoin::hash_to_display_hex(h);
  blocks_.push_back(genesis);
}

// Needs one filled prevout per input, in input order, as submit() builds them. The cheap checks of
// form come first and the costly signature check last; the first failure throws.
void Chain::check_scripts(const bitcoin::Transaction& tx, const std::vector<std::optional<Coin>>& prevouts) const {
  // The hashes that every input's digest shares are computed once; redoing them per input would
  // make the work grow with the square of the input count.
  const bitcoin::Bip143Shared shared = bitcoin::bip143_shared(tx);
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const bitcoin::TxIn& in = tx.inputs[i];
    const Coin& coin = *prevouts[i];
    if (!is_p2wpkh(coin.script)) script_failure(i, "spent script is not P2WPKH", false);
    if (!in.script_sig.empty()) script_failure(i, "Witness requires empty scriptSig");
    if (in.witness.size() != 2) script_failure(i, "Witness program mismatch");
    const bitcoin::Bytes& sig = in.witness[0];
    const bitcoin::Bytes& pubkey = in.witness[1];
    if (pubkey.size() != 33 || (pubkey[0] != 0x02 && pubkey[0] != 0x03))
      script_failure(i, "Using non-compressed keys in segwit", false);
    bitcoin::Hash160 key_hash = bitcoin::hash160(pubkey);
    // A P2WPKH script is a version byte, a length byte and the 20-byte key hash, so the hash
    // starts at offset 2. is_p2wpkh() above has to pass before this read.
    if (!std::equal(key_hash.begin(), key_hash.end(), coin.script.begin() + 2))
      script_failure(i, "Script failed an OP_EQUALVERIFY operation");
    // Must come before sig.back(), which is undefined on an empty signature.
    if (sig.empty()) script_failure(i, "Script evaluated without error but finished with a false/empty top stack element");
    if (sig.back() != bitcoin::SIGHASH_ALL) script_failure(i, "Signature hash type not supported here", false);
    bitcoin::Bytes script_code = bitcoin::p2wpkh_script_code(key_hash);
    // The digest covers the coin's value, so a signature made for another amount fails.
    bitcoin::Hash256 digest = bitcoin::bip143_sighash(tx, i, script_code, coin.value, shared);
    // The last byte is the hash type, not part of the DER signature: a 71-byte item leaves 70
    // bytes to verify.
    bitcoin::ByteView der(sig.data(), sig.size() - 1);
    if (!bitcoin::ecdsa_verify(der, pubkey, digest))
      script_failure(i, "Signature must be zero for failed CHECK(MULTI)SIG operation");
  }
}

// Goes from cheap to costly: decoding and the checks on the transaction alone run without the
// lock, then the coins, the balance and the signatures are checked under it. The lock is kept
// until add_entry() returns, so no other call can spend the same coins in between. Returns the
// txid, and stores nothing when it throws.
std::string Chain::submit(const std::string& hex) {
  bitcoin::Bytes raw;
  try {
    raw = bitcoin::from_hex(trim(hex));
  } catch (const std::invalid_argument&) {
    reject("TX decode failed: not hexadecimal");
  }
  if (raw.empty()) reject("TX decode failed: empty");
  bitcoin::Transaction tx;
  try {
    tx = bitcoin::parse(raw);
  } catch (const bitcoin::TxParseError& e) {
    reject(std::string("TX decode failed: ") + e.what());
  }

  // Checks that need nothing but the transaction itself.
  if (tx.outputs.empty()) reject("bad-txns-vout-empty");
  if (bitcoin::weight(tx) > kMaxWeight) reject("tx-size");
  std::int64_t out_sum = 0;
  for (const auto& out : tx.outputs) {
    if (out.value < 0) reject("bad-txns-vout-negative");
    if (out.value > MAX_MONEY) reject("bad-txns-vout-toolarge");
    out_sum += out.value;
    // Checked at each step, so the sum never passes twice MAX_MONEY and cannot overflow, however
    // many outputs there are.
    if (out_sum > MAX_MONEY) reject("bad-txns-txouttotal-toolarge");
  }
  std::set<std::pair<bitcoin::Hash256, std::uint32_t>> seen;
  for (const auto& in : tx.inputs) {
    if (is_null(in.prevout)) reject("bad-txns-prevout-null");
    // spent_by_ is not updated until the transaction is stored, so the lookup below would miss a
    // coin named twice, and its value would count double.
    if (!seen.insert({in.prevout.hash, in.prevout.n}).second) reject("bad-txns-inputs-duplicate");
  }
  for (std::size_t k = 0; k < tx.outputs.size(); ++k)
    if (tx.outputs[k].value < DUST_LIMIT)
      reject("dust (output " + std::to_string(k) + " is below " + std::to_string(DUST_LIMIT) + " sat)");

  std::lock_guard lock(mu_);
  const std::string id = bitcoin::txid(tx);
  // txs_ keeps mined transactions too, so sending one again is refused both before and after its
  // block.
  if (txs_.count(id)) reject("txn-already-known");

  // The coins spent: each must exist and be unspent, in a block or the mempool.
  std::vector<std::optional<Coin>> prevouts;
  std::int64_t in_sum = 0;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const auto& p = tx.inputs[i].prevout;
    OutKey key{bitcoin::hash_to_display_hex(p.hash), p.n};
    auto it = txs_.find(key.txid);
    if (it == txs_.end() || p.n >= it->second.tx.outputs.size())
      reject("bad-txns-inputs-missingorspent (input " + std::to_string(i) + " spends an unknown output)");
    // A coin counts as spent as soon as a mempool transaction uses it; a second spend is refused
    // whatever its fee. The spender's height only decides which message is given.
    if (auto spender = spent_by_.find(key); spender != spent_by_.end()) {
      if (txs_.at(spender->second).height < 0)
        reject("txn-mempool-conflict (input " + std::to_string(i) + " is already spent by " + spender->second + ")");
      reject("bad-txns-inputs-missingorspent (input " + std::to_string(i) + " is already spent)");
    }
    const bitcoin::TxOut& out = it->second.tx.outputs[p.n];
    // Each coin is at most MAX_MONEY, but thousands of them could sum past
    // the int64 range; a node refuses such a total as out of range.
    if (out.value > MAX_MONEY - in_sum) reject("bad-txns-inputvalues-outofrange");
    prevouts.push_back(Coin{out.script, out.value});
    in_sum += out.value;
  }
  // What the outputs leave over is the fee: 10,000 in and 9,000 out pays 1,000. Equal sums pass
  // with a fee of 0.
  if (out_sum > in_sum)
    reject("bad-txns-in-belowout, value in (" + std::to_string(in_sum) + ") < value out (" + std::to_string(out_sum) +
           ")");
  check_scripts(tx, prevouts);

  // Checked last, so an invalid transaction is reported as rejected even when there is no room,
  // and ChainFull means that a good one did not fit.
  if (txs_.size() >= limits_.max_txs || mempool_.size() >= limits_.max_mempool)
    throw ChainFull("mempool full");
  return add_entry(std::move(tx), std::move(prevouts), in_sum - out_sum);
}

// Checks nothing itself: the caller has validated the transaction and its room. The indexes are
// filled before tx and prevouts are moved into the entry, since they read both. An empty prevout,
// as pay() passes, spends nothing and is skipped.
std::string Chain::add_entry(bitcoin::Transaction tx, std::vector<std::optional<Coin>> prevouts, std::int64_t fee) {
  const std::string id = bitcoin::txid(tx);
  // A set, so that a transaction which spends from a script and pays change back to it is listed
  // once there; otherwise address_stats() would count it twice.
  std::set<bitcoin::Bytes> scripts;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    if (!prevouts[i]) continue;
    spent_by_[{bitcoin::hash_to_display_hex(tx.inputs[i].prevout.hash), tx.inputs[i].prevout.n}] = id;
    scripts.insert(prevouts[i]->script);
  }
  for (const auto& out : tx.outputs) scripts.insert(out.script);
  for (const auto& s : scripts) by_script_[s].push_back(id);
  Entry e;
  e.tx = std::move(tx);
  e.prevouts = std::move(prevouts);
  e.fee = fee;
  e.arrival = arrivals_++;
  txs_.emplace(id, std::move(e));
  mempool_.push_back(id);
  return id;
}

std::string Chain::pay(const bitcoin::Bytes& script, std::int64_t value, bool confirmed) {
  if (value < 1 || value > MAX_MONEY) throw std::invalid_argument("value must be 1 to 2100000000000000 satoshis");
  std::lock_guard lock(mu_);
  if (txs_.size() >= limits_.max_txs || mempool_.size() >= limits_.max_mempool) throw ChainFull("chain full");
  // Like a coinbase: the input has no prevout; its script carries a counter so
  // that every funding transaction has its own txid.
  bitcoin::Transaction tx;
  tx.version = 2;
  bitcoin::TxIn in;
  in.prevout.n = kNullIndex;
  // 0x08 is the opcode that pushes the eight counter bytes appended next.
  in.script_sig = {0x08};
  bitcoin::wire::put_u64(in.script_sig, arrivals_);
  tx.inputs.push_back(std::move(in));
  tx.outputs.push_back(bitcoin::TxOut{value, script});
  std::string id = add_entry(std::move(tx), {std::nullopt}, 0);
  if (confirmed) {
    // add_entry() has just put this id last, under the same lock, so exactly that one is taken
    // out; the rest of the mempool stays unconfirmed.
    mempool_.pop_back();
    mine_locked({id});
  }
  return id;
}

// The ids must be in txs_ and already out of mempool_. The new height is the number of blocks so
// far, which keeps each block at the index of its height; status_of() depends on that.
BlockInfo Chain::mine_locked(const std::vector<std::string>& txids) {
  BlockInfo block;
  block.height = static_cast<int>(blocks_.size());
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Block times strictly increase even when the clock stands still or goes back: after a block at
  // 1000, a clock still at 1000 gives 1001.
  block.time = std::max(now, blocks_.back().time + 1);
  // Starting from the previous block's hash ties each block to the whole chain before it.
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
  // Empties the mempool and keeps its order of arrival, so a parent comes before the child that
  // spends it. With an empty mempool the block is mined without transactions.
  txids.swap(mempool_);
  return mine_locked(txids);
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

// Returns the confirmed figures first, then the mempool's. If 5,000 arrived in a block and a
// waiting transaction spends it with 1,000 back as change, the first has 5,000 funded, the second
// 5,000 spent and 1,000 funded: 1,000 remain over both.
std::pair<AddressStats, AddressStats> Chain::address_stats(const bitcoin::Bytes& script) const {
  std::lock_guard lock(mu_);
  AddressStats chain, pool;
  auto found = by_script_.find(script);
  if (found == by_script_.end()) return {chain, pool};
  for (const auto& id : found->second) {
    const Entry& e = txs_.at(id);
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
      // Spends still in the mempool hide a coin here too, while unconfirmed outputs are listed
      // with an unconfirmed status.
      if (e.tx.outputs[n].script != script || spent_by_.count({id, n})) continue;
      list.push_back(UtxoView{id, n, e.tx.outputs[n].value, status_of(e)});
    }
  }
  return list;
}

std::vector<TxView> Chain::address_txs(const bitcoin::Bytes& script, std::size_t max_mempool_txs,
                                       std::size_t max_confirmed) const {
  std::lock_guard lock(mu_);
  std::vector<TxView> list;
  auto found = by_script_.find(script);
  if (found == by_script_.end()) return list;
  // Pointers into by_script_ and txs_, valid because the lock is held to the end; only the entries
  // that make the cut are copied, by view().
  std::vector<std::pair<const std::string*, const Entry*>> pool, confirmed;
  for (const auto& id : found->second) {
    const Entry& e = txs_.at(id);
    (e.height >= 0 ? confirmed : pool).push_back({&id, &e});
  }
  // Newest first: unconfirmed by arrival, confirmed by block then position.
  std::sort(pool.begin(), pool.end(), [](auto& a, auto& b) { return a.second->arrival > b.second->arrival; });
  // Blocks 7, 7 and 5 with positions 0, 2 and 9 come out as 7/2, 7/0, 5/9.
  std::sort(confirmed.begin(), confirmed.end(), [](auto& a, auto& b) {
    if (a.second->height != b.second->height) return a.second->height > b.second->height;
    return a.second->position > b.second->position;
  });
  // The two limits apply separately and after sorting, so each cuts off its oldest: 3 waiting and
  // 30 confirmed with limits 50 and 25 give 28.
  for (std::size_t k = 0; k < pool.size() && k < max_mempool_txs; ++k) list.push_back(view(*pool[k].first, *pool[k].second));
  for (std::size_t k = 0; k < confirmed.size() && k < max_confirmed; ++k)
    list.push_back(view(*confirmed[k].first, *confirmed[k].second));
  return list;
}

}  // namespace services
