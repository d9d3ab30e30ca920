// The gap-limit scan with its requests made ahead: both chains at once, each
// starting with one flight of every batch its last known "next" says it will
// need, and asking further batches as soon as they may be needed instead of
// one round trip after another. What it returns is exactly what the
// one-batch-at-a-time scan returns (sync.h); only when requests are made
// differs. However far ahead a hint or a service points, a chain has at most
// IN_FLIGHT batches asked or prepared at once, each on a thread of its own,
// and is scanned no further than MAX_CHAIN_SCAN addresses. Safe from any
// thread; each call runs threads of its own and joins them before it
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/reports.h"
#include "wallet_core/remote/send_gate.h"

namespace wallet {

// A batch request a scan may prepare ahead: called on a thread of its own
// with the batch's addresses, it sends nothing until gate opens, and throws
// RequestDropped when gate drops first (send_gate.h).
using GatedFetch = std::function<AddressReports(const std::vector<std::string>&, SendGate&)>;

// Sees one batch's answer (a fetch_addrs result) with the batch's addresses.
using BatchSeen = std::function<void(const AddressReports&, const std::vector<std::string>&)>;

// Where a scan starts: each chain's "next" in the last state of this
// account; nullopt (or a chain missing) for a scan with nothing to go on.
using ScanHint = std::optional<std::map<Chain, std::uint32_t>>;

// A chain without a hint starts as if its "next" were this: three batches in
// the first flight, of which an unused chain needs one.
inline constexpr std::uint32_t FRESH_GUESS = 40;
// Past what the hint covers, batches asked beyond the last one known to be
// needed (at most this many are asked in vain), and batches prepared beyond
// those (connected, not sent): two steps' worth, since making a connection
// takes two round trips and a step one, so that each step finds its
// connections ready.
inline constexpr std::uint32_t ASK_AHEAD = 2;
inline constexpr std::uint32_t PREPARE_AHEAD = 2 * (ASK_AHEAD + 1);

// The state sync(acc, fetch) would return for the same answers, with the
// batches of each chain asked ahead: first every batch up to the one holding
// index hint + GAP - 1, then, once the scan needs a batch past those, that
// batch and ASK_AHEAD more. Any failure of a batch the scan needs ends the
// call with the failure the one-at-a-time scan would meet first (chain 0
// before chain 1, lower batches first); failures of batches it turns out not
// to need are ignored, as that scan never asks them. A chain that would
// pass MAX_CHAIN_SCAN addresses ends the call with the ValueError saying so.
// on_batch, when given, is called on the calling thread with each answer the
// state is built from and its batch, in the one-at-a-time scan's order.
WalletState sync_ahead(const PublicAccount& acc, const GatedFetch& fetch, const ScanHint& hint = std::nullopt,
                       const BatchSeen& on_batch = {});

}  // namespace wallet
