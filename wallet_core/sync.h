// Account synchronisation: a gap-limit scan of both chains. Blocks; reads only
// the account's immutable public side; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wallet_core/keys.h"
#include "wallet_core/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/services.h"

namespace wallet {

// Addresses per request, and the gap limit.
inline constexpr int GAP = 20;

// Scans chain 0 then chain 1, 20 addresses per fetch_addrs call, until a batch
// holds no used address; returns coins, history (newest first) and "next".
// Any failure ends the whole call; no partial state is returned.
WalletState sync(const Account& acc, const Endpoints& ep = {});

// Where a scan gets its address reports: fetch_addrs or a stand-in.
using FetchAddrs = std::function<Json(const std::vector<std::string>&)>;

// The same scan with the reports taken from fetch.
WalletState sync(const Account& acc, const FetchAddrs& fetch);

// The same scan from the account's public side alone: what a task that must
// not keep private keys alive uses.
WalletState sync(const PublicAccount& acc, const FetchAddrs& fetch);

}  // namespace wallet
