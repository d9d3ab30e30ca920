// The faucet: coins the chain premines for itself at start-up, under a key
// of its own, and the ordinary transactions that pay them out for
// /admin/pay. Every function here runs under the Chain's mutex (the
// constructor excepted, which runs before the Chain is shared).
#include <algorithm>

#include "bitcoin/bip32.h"
#include "bitcoin/ecdsa.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"
#include "services/chain_sim/chain.h"

namespace services {

namespace {

// All the faucet's coins together; split evenly over ChainLimits::faucet_coins.
constexpr std::int64_t kFaucetHoldings = 20'000'000LL * 100'000'000LL;
constexpr std::int64_t kBlockSpacing = 600;
constexpr std::uint32_t kNullIndex = 0xFFFFFFFF;
// The largest P2WPKH witness: a 72-byte signature with its hash type and a
// compressed key. Sizing the fee on it keeps the rate at or above the minimum.
constexpr std::size_t kMaxSigSize = 73;

}  // namespace

void Chain::premine(std::vector<bitcoin::TxOut> outputs, std::int64_t genesis_time) {
  faucet_secret_.assign(32, 0);
  bitcoin::PubKey pubkey{};
  for (;;) {  // all but a 2^-128 share of random strings are valid keys
    bitcoin::random_bytes(faucet_secret_);
    try {
      pubkey = bitcoin::pubkey_of(faucet_secret_);
      break;
    } catch (const std::invalid_argument&) {}
  }
  faucet_script_ = bitcoin::p2wpkh_script(pubkey);

  bitcoin::Transaction coinbase;
  coinbase.version = 2;
  bitcoin::TxIn in;
  in.prevout.n = kNullIndex;
  in.script_sig = {0x01, 0x01};  // the block height, as BIP-34 asks
  coinbase.inputs.push_back(std::move(in));
  coinbase.outputs = std::move(outputs);
  const std::size_t n = std::max<std::size_t>(limits_.faucet_coins, 1);
  for (std::size_t k = 0; k < n; ++k)
    coinbase.outputs.push_back(bitcoin::TxOut{kFaucetHoldings / static_cast<std::int64_t>(n), faucet_script_});
  const std::string id = add_entry(std::move(coinbase), {std::nullopt}, 0);
  mempool_.pop_back();
  mine_locked({id}, genesis_time + kBlockSpacing);
  // Coinbase outputs may be spent once 100 blocks deep.
  while (blocks_.back().height < COINBASE_MATURITY)
    mine_locked({}, genesis_time + kBlockSpacing * (blocks_.back().height + 1));
}

void Chain::track_faucet_coins(const std::string& txid, const Entry& e, bool added) {
  if (faucet_script_.empty()) return;
  for (std::uint32_t n = 0; n < e.tx.outputs.size(); ++n)
    if (e.tx.outputs[n].script == faucet_script_) {
      if (added)
        faucet_utxos_[{txid, n}] = e.tx.outputs[n].value;
      else
        faucet_utxos_.erase({txid, n});
    }
  for (std::size_t i = 0; i < e.tx.inputs.size(); ++i) {
    if (!e.prevouts[i] || e.prevouts[i]->script != faucet_script_) continue;
    OutKey key{bitcoin::hash_to_display_hex(e.tx.inputs[i].prevout.hash), e.tx.inputs[i].prevout.n};
    if (added)
      faucet_utxos_.erase(key);
    else if (txs_.count(key.txid))  // a spend undone gives the coin back
      faucet_utxos_[key] = e.prevouts[i]->value;
  }
}

std::vector<std::pair<Chain::OutKey, std::int64_t>> Chain::faucet_candidates(std::int64_t value) const {
  // Confirmed coins first, largest first: a funding payment then has no
  // unconfirmed ancestor, so many of them in a row stay within chain limits.
  std::vector<std::pair<OutKey, std::int64_t>> confirmed, pending;
  for (const auto& [key, v] : faucet_utxos_) (txs_.at(key.txid).height >= 0 ? confirmed : pending).push_back({key, v});
  std::sort(confirmed.begin(), confirmed.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::int64_t sum = 0;
  for (const auto& c : confirmed) sum += c.second;
  // Then the change of unconfirmed payments, shortest chains first (worth
  // sorting only when the confirmed coins may not be enough with the fee).
  std::vector<std::pair<std::size_t, std::size_t>> depth;  // ancestors, index
  const bool needed = sum <= value + value / 100 + 1'000'000;
  for (std::size_t k = 0; k < pending.size(); ++k)
    depth.push_back({needed ? mempool_ancestors(txs_.at(pending[k].first.txid).tx).size() : 0, k});
  std::sort(depth.begin(), depth.end());
  for (const auto& [d, k] : depth) confirmed.push_back(pending[k]);
  return confirmed;
}

std::string Chain::pay(const bitcoin::Bytes& script, std::int64_t value, bool confirmed) {
  if (value < 1 || value > MAX_MONEY) throw std::invalid_argument("value must be 1 to 2100000000000000 satoshis");
  std::lock_guard lock(mu_);
  if (full()) throw ChainFull("chain full");

  bitcoin::Transaction tx;
  tx.version = 2;
  tx.outputs.push_back(bitcoin::TxOut{value, script});
  tx.outputs.push_back(bitcoin::TxOut{0, faucet_script_});
  const bitcoin::Bytes placeholder_sig(kMaxSigSize, 0);
  const bitcoin::Bytes placeholder_key(33, 0x02);
  std::vector<std::int64_t> values;
  std::int64_t sum = 0, fee = 0;
  bool enough = false;
  for (const auto& [key, v] : faucet_candidates(value)) {
    bitcoin::TxIn in;
    in.prevout.hash = bitcoin::txid_from_hex(key.txid);
    in.prevout.n = key.n;
    in.sequence = 0xFFFFFFFD;
    in.witness = {placeholder_sig, placeholder_key};
    tx.inputs.push_back(std::move(in));
    values.push_back(v);
    sum += v;
    fee = bitcoin::vsize(tx) * MIN_RELAY_FEE_RATE;
    if (sum >= value + fee) {
      enough = true;
      break;
    }
  }
  if (!enough) throw std::invalid_argument("the faucet holds less than that");
  // Change too small to be relayed goes to the fee.
  if (sum - value - fee >= dust_threshold(faucet_script_))
    tx.outputs[1].value = sum - value - fee;
  else
    tx.outputs.pop_back();

  const bitcoin::PubKey pubkey = bitcoin::pubkey_of(faucet_secret_);
  const auto code = bitcoin::p2wpkh_script_code(bitcoin::hash160(pubkey));
  const bitcoin::Bip143Shared shared = bitcoin::bip143_shared(tx);
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    auto digest = bitcoin::bip143_sighash(tx, i, code, values[i], shared);
    tx.inputs[i].witness = {bitcoin::ecdsa_sign(faucet_secret_, digest, bitcoin::SIGHASH_ALL),
                            bitcoin::Bytes(pubkey.begin(), pubkey.end())};
  }

  // The same road as any transaction sent to the chain.
  check_transaction_alone(tx);
  const std::string id = accept_locked(std::move(tx));
  if (confirmed) {
    std::set<std::string> block = mempool_ancestors(txs_.at(id).tx);
    block.insert(id);
    std::vector<std::string> ordered;  // arrival order puts parents first
    for (const auto& m : mempool_)
      if (block.count(m)) ordered.push_back(m);
    std::erase_if(mempool_, [&](const std::string& m) { return block.count(m) > 0; });
    mine_locked(ordered, next_block_time());
  }
  return id;
}

}  // namespace services
