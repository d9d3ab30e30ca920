// The requests of one refresh, all in flight together: the scan of both
// chains, asked ahead (scan_ahead.h), and the fee estimates, in its first
// flight, within one scope (refresh_scope.h). Blocks; runs threads of its
// own and joins them before it returns. Safe from any thread.
#pragma once

#include "wallet_core/json_text.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/services_seam.h"

namespace wallet {

struct RefreshAnswers {
  WalletState state;
  Json fees;  // the fee answer as it came (read_fee_estimates reads it)
};

// The state the one-batch-at-a-time scan would give and the fee answer, with
// every request of the refresh sharing scope. Throws the scan's failure
// first, then the fee request's, as when the fees were asked after the scan.
// on_batch, when given, sees each answer the state is built from, with its
// batch, in the scan's order (sync_ahead).
RefreshAnswers refresh_answers(const PublicAccount& acc, const Services& services, const ScanHint& hint,
                               RefreshScope& scope, const BatchSeen& on_batch = {});

}  // namespace wallet
