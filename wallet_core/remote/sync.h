// Account synchronisation: a gap-limit scan of both chains. Blocks; reads only
// the account's immutable public side; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wallet_core/keys/keys.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/services.h"

namespace wallet {

// Addresses per request, and the gap limit.
inline constexpr int GAP = 20;

// Where a scan gets its address reports: fetch_addrs, or a stand-in's
// answer read with read_reports.
using FetchAddrs = std::function<AddressReports(const std::vector<std::string>&)>;

// Scans chain 0 then chain 1, 20 addresses per fetch call, one batch after
// another until a batch holds no used address; returns coins, history
// (newest first) and "next". Any failure ends the whole call; no partial
// state is returned. This is the scan every faster one must equal.
WalletState sync(const Account& acc, const FetchAddrs& fetch);

// The same scan from the account's public side alone: what a task that must
// not keep private keys alive uses.
WalletState sync(const PublicAccount& acc, const FetchAddrs& fetch);

// The same state from the services at ep, with the requests of both chains
// made ahead (scan_ahead.h) from hint, the last known "next", within one
// refresh's scope (refresh_scope.h).
WalletState sync(const Account& acc, const Endpoints& ep = {}, const ScanHint& hint = std::nullopt);

}  // namespace wallet
