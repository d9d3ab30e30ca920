// The requests of one refresh, all in flight together: the scan of both
// chains, asked ahead (scan_ahead.h), and the fee estimates, in its first
// flight, within one scope (refresh_scope.h). Blocks; runs threads of its
// own and joins them before it returns. Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/remote/receipts.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/services_seam.h"

namespace wallet {

// What one refresh learnt, read into records: nothing past this point sees
// the services' JSON.
struct RefreshAnswers {
  WalletState state;
  Receipts receipts;                 // which of the wallet's addresses each transaction paid
  std::optional<FeeEstimates> fees;  // empty when the fee answer was unusable
  std::string fee_fault;             // why fees is empty
};

// The state the one-batch-at-a-time scan would give, the receipts of the
// answers it was built from, and the fee estimates, with every request of
// the refresh sharing scope. Throws the scan's failure first, then the fee
// request's, as when the fees were asked after the scan. A fee answer that
// arrives but cannot be read (read_fee_estimates) is no failure of the
// refresh: fees stays empty and fee_fault says why.
RefreshAnswers refresh_answers(const PublicAccount& acc, const Services& services, const ScanHint& hint,
                               RefreshScope& scope);

}  // namespace wallet
