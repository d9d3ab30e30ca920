// Checks that keep a lying or broken service from steering a payment: coins
// against the transactions that created them, and the txid a broadcast
// answers against the one computed here. verify_coins blocks on the network
// (call it from a background task); the others are pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/prev_tx.h"
#include "wallet_core/remote/services.h"

namespace wallet {

// Checks coin against prev, the transaction named by coin.txid: its output
// coin.vout must exist, hold exactly coin.value and pay the P2WPKH script of
// the key at (coin.chain, coin.index). Throws ValueError, saying that the service
// gave wrong data, otherwise. Signing commits to the value, so a value that
// did not come from the chain must never reach the signer.
void verify_coin(const Account& acc, const Utxo& coin, const bitcoin::Transaction& prev);

// verify_coin for every coin, fetching each previous transaction once through
// cache (checked against its txid by fetch_prev_tx). Call with the coins of a
// TxPlan before sign_tx. Throws ValueError for a coin the chain contradicts,
// and whatever fetch_prev_tx throws.
void verify_coins(const Account& acc, const std::vector<Utxo>& coins, PrevTxCache& cache, const Endpoints& ep = {});

// The same with each missing transaction taken from fetch (checked against
// its txid by the cache before use).
void verify_coins(const PublicAccount& acc, const std::vector<Utxo>& coins, PrevTxCache& cache,
                  const PrevTxCache::Fetch& fetch);
// The same two from the account's public side alone: what a background task
// holds, so that a lock while it waits on the network leaves no private key.
void verify_coin(const PublicAccount& acc, const Utxo& coin, const bitcoin::Transaction& prev);
void verify_coins(const PublicAccount& acc, const std::vector<Utxo>& coins, PrevTxCache& cache,
                  const Endpoints& ep = {});

// Checks that the txid a broadcast answered is local_txid (case aside).
// Throws ValueError otherwise, telling the user that the payment may or may
// not have gone out: the service accepted something, but not visibly this.
void verify_broadcast_txid(const std::string& answered, const Txid& local_txid);
}  // namespace wallet
