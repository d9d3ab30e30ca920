// How a transaction enters the mempool: the checks in the order a node makes
// them, replacement of what it conflicts with, and eviction of what it
// replaces. Every function here runs under the Chain's mutex.
#include <algorithm>

#include "bitcoin/ecdsa.h"
#include "bitcoin/hash.h"
#include "bitcoin/sighash.h"
#include "services/chain_sim/chain.h"
#include "services/chain_sim/script_address.h"

namespace services {

namespace {

[[noreturn]] void reject(const std::string& reason) { throw TxRejected(reason); }

// `mandatory` picks the wording: true for a spend that breaks the script rules themselves, false
// for one refused by relay policy or because this chain cannot check it.
[[noreturn]] void script_failure(std::size_t input, const std::string& what, bool mandatory = true) {
  reject(std::string(mandatory ? "mandatory-script-verify-flag-failed (" : "non-mandatory-script-verify-flag (") +
         what + "), input " + std::to_string(input));
}

std::string trim(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string limit_text(std::int64_t limit) { return " [limit: " + std::to_string(limit) + "]"; }

}  // namespace

// Needs one filled prevout per input, in input order, since each is dereferenced untested;
// accept_locked builds the list that way. The first failing input throws, so returning at all
// means every signature verified.
void Chain::check_scripts(const bitcoin::Transaction& tx, const std::vector<std::optional<Coin>>& prevouts) const {
  // The hashes BIP-143 shares between inputs are computed once here, so a transaction with many
  // inputs is not hashed whole again for each of them.
  const bitcoin::Bip143Shared shared = bitcoin::bip143_shared(tx);
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const bitcoin::TxIn& in = tx.inputs[i];
    const Coin& coin = *prevouts[i];
    // Only P2WPKH spends can be checked here; refusing the rest keeps the
    // chain from accepting anything a node would not.
    if (!is_p2wpkh(coin.script)) script_failure(i, "spent script is not P2WPKH", false);
    if (!in.script_sig.empty()) script_failure(i, "Witness requires empty scriptSig");
    if (in.witness.size() != 2) script_failure(i, "Witness program mismatch");
    const bitcoin::Bytes& sig = in.witness[0];
    const bitcoin::Bytes& pubkey = in.witness[1];
    if (pubkey.size() != 33 || (pubkey[0] != 0x02 && pubkey[0] != 0x03))
      script_failure(i, "Using non-compressed keys in segwit", false);
    bitcoin::Hash160 key_hash = bitcoin::hash160(pubkey);
    // The first two script bytes are the version opcode and the push length; the 20-byte key hash
    // starts after them.
    if (!std::equal(key_hash.begin(), key_hash.end(), coin.script.begin() + 2))
      script_failure(i, "Script failed an OP_EQUALVERIFY operation");
    // Must come before sig.back() below, which is undefined on an empty signature.
    if (sig.empty())
      script_failure(i, "Script evaluated without error but finished with a false/empty top stack element");
    if (sig.back() != bitcoin::SIGHASH_ALL) script_failure(i, "Signature hash type not supported here", false);
    bitcoin::Bytes script_code = bitcoin::p2wpkh_script_code(key_hash);
    // The digest commits to the value of the coin spent, so a signature made for another amount
    // fails here.
    bitcoin::Hash256 digest = bitcoin::bip143_sighash(tx, i, script_code, coin.value, shared);
    // The last byte is the hash type checked above, not part of the DER signature; a 72-byte item
    // holds 71 bytes of DER.
    bitcoin::ByteView der(sig.data(), sig.size() - 1);
    if (!bitcoin::ecdsa_verify(der, pubkey, digest))
      script_failure(i, "Signature must be zero for failed CHECK(MULTI)SIG operation");
  }
}

// Decoding and the checks that need no chain state run before the lock is taken, so malformed
// input never holds up other callers. Each failure leaves as TxRejected with the reason as its
// text.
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
  check_transaction_alone(tx);
  std::lock_guard lock(mu_);
  return accept_locked(std::move(tx));
}

// The direct parents that are still unconfirmed; a negative height marks a mempool entry. A parent
// spent through several inputs appears once, and an input whose transaction is unknown is passed
// over.
std::set<std::string> Chain::mempool_parents(const bitcoin::Transaction& tx) const {
  std::set<std::string> parents;
  for (const auto& in : tx.inputs) {
    std::string id = bitcoin::hash_to_display_hex(in.prevout.hash);
    auto it = txs_.find(id);
    if (it != txs_.end() && it->second.height < 0) parents.insert(std::move(id));
  }
  return parents;
}

// Walks up from the parents with an explicit stack. The transaction itself is not in the result
// and need not be in txs_ yet, which lets accept_locked ask about a newcomer.
std::set<std::string> Chain::mempool_ancestors(const bitcoin::Transaction& tx) const {
  std::set<std::string> found;
  std::vector<std::string> todo;
  for (const auto& p : mempool_parents(tx)) todo.push_back(p);
  while (!todo.empty()) {
    std::string id = std::move(todo.back());
    todo.pop_back();
    // An ancestor reached by two paths is stacked twice; the second time it is dropped here, so
    // its own parents are not walked again.
    if (!found.insert(id).second) continue;
    for (const auto& p : mempool_parents(txs_.at(id).tx)) todo.push_back(p);
  }
  return found;
}

// Walks down through spent_by_, output by output. The result leaves out `txid` itself, so callers
// that want it must add it; `txid` has to be in txs_, or at() throws.
std::set<std::string> Chain::mempool_descendants(const std::string& txid) const {
  std::set<std::string> found;
  std::vector<std::string> todo{txid};
  while (!todo.empty()) {
    std::string id = std::move(todo.back());
    todo.pop_back();
    const Entry& e = txs_.at(id);
    for (std::uint32_t n = 0; n < e.tx.outputs.size(); ++n) {
      auto child = spent_by_.find({id, n});
      // A child that spends two outputs of the same parent is queued only on its first insertion.
      if (child != spent_by_.end() && found.insert(child->second).second) todo.push_back(child->second);
    }
  }
  return found;
}

// Looks up each parent with at(), so it may run only after accept_locked has found every input in
// txs_.
void Chain::check_sequence_locks(const bitcoin::Transaction& tx) const {
  if (tx.version < 2) return;  // relative locks bind from version 2 on (BIP-68)
  const int tip = blocks_.back().height;
  // Both hold the last height or time at which the transaction is still locked; -1 means no input
  // sets a lock.
  std::int64_t min_height = -1, min_time = -1;
  for (const auto& in : tx.inputs) {
    if (in.sequence & SEQUENCE_LOCK_DISABLE) continue;
    const Entry& parent = txs_.at(bitcoin::hash_to_display_hex(in.prevout.hash));
    // A coin still in the mempool counts as mined in the next block.
    const int coin_height = parent.height >= 0 ? parent.height : tip + 1;
    const std::int64_t units = in.sequence & SEQUENCE_LOCK_MASK;
    if (in.sequence & SEQUENCE_LOCK_TYPE_TIME) {
      // BIP-68 counts time from the median time of the block before the one that mined the coin;
      // max() keeps a coin at height 0 from asking for block -1.
      const std::int64_t coin_time = median_time_locked(std::max(coin_height - 1, 0));
      min_time = std::max(min_time, coin_time + (units << SEQUENCE_LOCK_GRANULARITY) - 1);
    } else {
      // A coin mined at 100 with 10 units gives 109: block 109 is still too early and block 110 is
      // the first that may hold the spend.
      min_height = std::max(min_height, coin_height + units - 1);
    }
  }
  // The next block is tip + 1, so with min_height 109 a tip of 108 rejects and a tip of 109
  // passes.
  if (min_height >= tip + 1 || min_time >= median_time_locked(tip)) reject("non-BIP68-final");
}

// Expects the lock held and check_transaction_alone already passed. Everything up to evict only
// reads the chain, so a rejection at any step leaves mempool and indexes as they were.
std::string Chain::accept_locked(bitcoin::Transaction tx) {
  const std::string id = bitcoin::txid(tx);
  if (auto known = txs_.find(id); known != txs_.end())
    reject(known->second.height < 0 ? "txn-already-in-mempool" : "txn-already-known");
  const int tip = blocks_.back().height;
  // Finality is judged for the block that could hold the transaction, the one after the tip, but
  // against the median time of the tip itself.
  if (!is_final(tx, tip + 1, median_time_locked(tip))) reject("non-final");

  // The coins spent: each must exist, unspent in a block; one spent in the
  // mempool makes its spender a transaction this one would replace.
  std::set<std::string> conflicts;
  std::vector<std::optional<Coin>> prevouts;
  std::int64_t in_sum = 0;
  for (const auto& in : tx.inputs) {
    const auto& p = in.prevout;
    OutKey key{bitcoin::hash_to_display_hex(p.hash), p.n};
    auto it = txs_.find(key.txid);
    if (it == txs_.end() || p.n >= it->second.tx.outputs.size()) reject("bad-txns-inputs-missingorspent");
    // A confirmed spender means the coin is gone for good; an unconfirmed one is noted as a
    // conflict and settled by the replacement rules further down.
    if (auto spender = spent_by_.find(key); spender != spent_by_.end()) {
      if (txs_.at(spender->second).height >= 0) reject("bad-txns-inputs-missingorspent");
      conflicts.insert(spender->second);
    }
    // Depth counts the next block: a coinbase at height 1 under a tip of 50 has depth 50.
    if (it->second.coinbase() && tip + 1 - it->second.height < COINBASE_MATURITY)
      reject("bad-txns-premature-spend-of-coinbase, tried to spend coinbase at depth " +
             std::to_string(tip + 1 - it->second.height));
    const bitcoin::TxOut& out = it->second.tx.outputs[p.n];
    // Each coin is at most MAX_MONEY, but many of them could sum past the
    // int64 range; a node refuses such a total as out of range.
    if (out.value > MAX_MONEY - in_sum) reject("bad-txns-inputvalues-outofrange");
    prevouts.push_back(Coin{out.script, out.value});
    in_sum += out.value;
  }
  // Has to follow the loop above, which proved that every parent is in txs_.
  check_sequence_locks(tx);
  std::int64_t out_sum = 0;
  // Cannot overflow, because check_transaction_alone already capped the total at MAX_MONEY.
  for (const auto& out : tx.outputs) out_sum += out.value;
  if (out_sum > in_sum)
    reject("bad-txns-in-belowout, value in (" + format_money(in_sum) + ") < value out (" + format_money(out_sum) + ")");

  const std::int64_t fee = in_sum - out_sum;
  const std::int64_t vsize = bitcoin::vsize(tx);
  // Two or more dust outputs were refused earlier, so the count here is 0 or 1.
  if (dust_outputs(tx) == 1 && fee != 0) reject("dust, tx with dust output must be 0-fee");
  if (fee < vsize * MIN_RELAY_FEE_RATE)
    reject("min relay fee not met, " + std::to_string(fee) + " < " + std::to_string(vsize * MIN_RELAY_FEE_RATE));

  // What a replacement would evict: its direct conflicts and all their
  // descendants. Those no longer count towards anyone's chain limits.
  std::set<std::string> evicted = conflicts;
  // mempool_descendants leaves out its starting point, so the set begins as a copy of the
  // conflicts themselves.
  for (const auto& c : conflicts)
    for (auto& d : mempool_descendants(c)) evicted.insert(std::move(d));

  const std::set<std::string> ancestors = mempool_ancestors(tx);
  // The limit includes the newcomer, hence the + 1; the size total below likewise starts from its
  // own vsize.
  if (static_cast<int>(ancestors.size()) + 1 > MAX_ANCESTORS)
    reject("too-long-mempool-chain, too many unconfirmed ancestors" + limit_text(MAX_ANCESTORS));
  std::int64_t ancestor_vsize = vsize;
  for (const auto& a : ancestors) ancestor_vsize += txs_.at(a).vsize;
  if (ancestor_vsize > MAX_ANCESTOR_VSIZE)
    reject("too-long-mempool-chain, exceeds ancestor size limit" + limit_text(MAX_ANCESTOR_VSIZE));
  // May add a sibling to both conflicts and evicted, so it must run before the descendant counts
  // and the replacement rules, which read those sets.
  check_truc(tx, id, vsize, ancestors, conflicts, evicted);
  for (const auto& a : ancestors) {
    int count = 2;  // the ancestor and the newcomer
    std::int64_t size = txs_.at(a).vsize + vsize;
    // The newcomer is not in spent_by_ yet and so is not among these. An ancestor with three
    // descendants, one of them evicted, counts 2 + 2 = 4.
    for (const auto& d : mempool_descendants(a)) {
      if (evicted.count(d)) continue;
      ++count;
      size += txs_.at(d).vsize;
    }
    if (count > MAX_DESCENDANTS)
      reject("too-long-mempool-chain, too many descendants for tx " + a + limit_text(MAX_DESCENDANTS));
    if (size > MAX_DESCENDANT_VSIZE)
      reject("too-long-mempool-chain, exceeds descendant size limit for tx " + a + limit_text(MAX_DESCENDANT_VSIZE));
  }
  // Evicting an ancestor would remove a coin the newcomer spends, so a transaction cannot replace
  // something it depends on.
  for (const auto& a : ancestors)
    if (evicted.count(a)) reject("bad-txns-spends-conflicting-tx, " + id + " spends conflicting transaction " + a);

  if (!conflicts.empty()) {
    // Every unconfirmed transaction may be replaced, if the replacement pays
    // a higher rate than each one it conflicts with and pays for the relay of
    // everything it evicts and of itself.
    const std::string prefix = "rejecting replacement " + id;
    // Rates are whole satoshis per 1000 vbytes, rounded down, and a tie loses: a fee of 300 for
    // 150 vbytes gives 2000 and does not replace an old rate of 2000.
    const std::int64_t new_rate = rate_per_kvb(fee, vsize);
    for (const auto& c : conflicts) {
      const Entry& old = txs_.at(c);
      const std::int64_t old_rate = rate_per_kvb(old.fee, old.vsize);
      if (new_rate <= old_rate)
        reject("insufficient fee, " + prefix + "; new feerate " + format_rate(new_rate) + " <= old feerate " +
               format_rate(old_rate));
    }
    if (evicted.size() > MAX_REPLACEMENTS)
      reject("too many potential replacements, " + prefix + "; too many potential replacements (" +
             std::to_string(evicted.size()) + " > " + std::to_string(MAX_REPLACEMENTS) + ")");
    // Holds confirmed parents too, which does no harm as the loop below looks only at unconfirmed
    // ones. A sibling added by check_truc spends the newcomer's one unconfirmed parent, so that
    // parent is found here.
    std::set<std::string> parents_of_conflicts;
    for (const auto& c : conflicts)
      for (const auto& in : txs_.at(c).tx.inputs)
        parents_of_conflicts.insert(bitcoin::hash_to_display_hex(in.prevout.hash));
    for (std::size_t j = 0; j < tx.inputs.size(); ++j) {
      const std::string parent = bitcoin::hash_to_display_hex(tx.inputs[j].prevout.hash);
      if (txs_.at(parent).height < 0 && !parents_of_conflicts.count(parent))
        reject("replacement-adds-unconfirmed, replacement " + id + " adds unconfirmed input, idx " + std::to_string(j));
    }
    std::int64_t evicted_fees = 0;
    for (const auto& e : evicted) evicted_fees += txs_.at(e).fee;
    // Comes before the next test so that fee - evicted_fees is never negative there. At 1 satoshi
    // per vbyte, a 150-vbyte replacement of transactions that paid 300 needs at least 450.
    if (fee < evicted_fees)
      reject("insufficient fee, " + prefix + ", less fees than conflicting txs; " + format_money(fee) + " < " +
             format_money(evicted_fees));
    if (fee - evicted_fees < vsize * MIN_RELAY_FEE_RATE)
      reject("insufficient fee, " + prefix + ", not enough additional fees to relay; " +
             format_money(fee - evicted_fees) + " < " + format_money(vsize * MIN_RELAY_FEE_RATE));
  }

  // Signature checks cost the most, so they run once the cheaper rules have passed.
  check_scripts(tx, prevouts);

  // Tested before evicting, so a full chain loses nothing. Room is counted as if the evicted were
  // gone: with a limit of 10 and 10 entries, a replacement that evicts one passes while a plain
  // newcomer does not. Each evicted id is in both containers, so the subtractions cannot wrap.
  if (txs_.size() - evicted.size() >= limits_.max_txs || mempool_.size() - evicted.size() >= limits_.max_mempool)
    throw ChainFull("mempool full");
  // Comes first because it clears the spent_by_ marks on the coins the newcomer is about to spend.
  evict(evicted);
  return add_entry(std::move(tx), std::move(prevouts), fee);
}

// `conflicts` and `evicted` are in-out: when the newcomer may push out its sibling, the sibling is
// added to both. Any breach throws.
void Chain::check_truc(const bitcoin::Transaction& tx, const std::string& id, std::int64_t vsize,
                       const std::set<std::string>& ancestors, std::set<std::string>& conflicts,
                       std::set<std::string>& evicted) const {
  // Version 3 (TRUC, BIP-431): small, at most one unconfirmed parent and one
  // child, and never mixed with other versions while unconfirmed.
  const std::string who = id + " (wtxid=" + bitcoin::wtxid(tx) + ")";
  auto violation = [](const std::string& why) { reject("TRUC-violation, " + why); };
  auto named = [this](const std::string& txid) { return txid + " (wtxid=" + bitcoin::wtxid(txs_.at(txid).tx) + ")"; };
  // Other versions have a single rule here, that no unconfirmed ancestor is version 3; the size
  // and family limits below do not concern them.
  if (tx.version != TRUC_VERSION) {
    for (const auto& a : ancestors)
      if (txs_.at(a).tx.version == TRUC_VERSION)
        violation("non-version=3 tx " + who + " cannot spend from version=3 tx " + named(a));
    return;
  }
  if (vsize > TRUC_MAX_VSIZE)
    violation("version=3 tx " + who + " is too big: " + std::to_string(vsize) + " > " + std::to_string(TRUC_MAX_VSIZE) +
              " virtual bytes");
  if (ancestors.size() + 1 > 2) violation("tx " + who + " would have too many ancestors");
  for (const auto& a : ancestors)
    if (txs_.at(a).tx.version != TRUC_VERSION)
      violation("version=3 tx " + who + " cannot spend from non-version=3 tx " + named(a));
  // With no unconfirmed parent, the smaller child size limit and the question of siblings do not
  // arise.
  if (ancestors.empty()) return;
  if (vsize > TRUC_CHILD_MAX_VSIZE)
    violation("version=3 child tx " + who + " is too big: " + std::to_string(vsize) + " > " +
              std::to_string(TRUC_CHILD_MAX_VSIZE) + " virtual bytes");
  // The ancestor check above leaves exactly one, so the first element is the parent, and its
  // descendants are the newcomer's siblings.
  const std::set<std::string> siblings = mempool_descendants(*ancestors.begin());
  // No sibling, or one that is being replaced anyway: the place under the parent is free.
  if (siblings.empty() || std::any_of(siblings.begin(), siblings.end(), [&](auto& s) { return conflicts.count(s); }))
    return;
  // The parent already has its one child: the newcomer may take its place
  // under the replacement rules, as if it conflicted with it.
  if (siblings.size() != 1) violation("tx " + who + " would exceed descendant count limit");
  // Being in conflicts puts the sibling under the fee rules; being in evicted removes it and keeps
  // it out of the descendant count. It has no descendants to add, as they would have counted among
  // the parent's and made the size more than 1.
  conflicts.insert(*siblings.begin());
  evicted.insert(*siblings.begin());
}

// Undoes an entry in every index. The set must include all descendants of its members, as
// accept_locked ensures; a child left behind would spend a coin that no longer exists.
void Chain::evict(const std::set<std::string>& txids) {
  for (const auto& id : txids) {
    auto it = txs_.find(id);
    if (it == txs_.end()) continue;
    const Entry& e = it->second;
    // Runs while the entry is still in txs_, since it reads the entry's inputs, outputs and
    // prevouts.
    track_faucet_coins(id, e, false);
    std::set<bitcoin::Bytes> scripts;
    for (std::size_t i = 0; i < e.tx.inputs.size(); ++i) {
      // An input without a prevout, as in a coinbase, spends no coin and has no mark to clear.
      if (!e.prevouts[i]) continue;
      OutKey key{bitcoin::hash_to_display_hex(e.tx.inputs[i].prevout.hash), e.tx.inputs[i].prevout.n};
      // The mark is cleared only if it still names this transaction, so another spender's mark is
      // left alone.
      if (auto s = spent_by_.find(key); s != spent_by_.end() && s->second == id) spent_by_.erase(s);
      scripts.insert(e.prevouts[i]->script);
    }
    // Inputs and outputs go into one set, so a script that both spends and receives, as with
    // change, is handled once.
    for (const auto& out : e.tx.outputs) scripts.insert(out.script);
    for (const auto& s : scripts) {
      auto found = by_script_.find(s);
      if (found == by_script_.end()) continue;
      std::erase(found->second, id);
      // A script that no transaction uses any more loses its key too, so the index keeps no empty
      // lists.
      if (found->second.empty()) by_script_.erase(found);
    }
    // Erasing keeps the others in arrival order, which pay relies on to put parents before
    // children in a block.
    std::erase(mempool_, id);
    // Must be last: `e` refers into this entry.
    txs_.erase(it);
  }
}

}  // namespace services
