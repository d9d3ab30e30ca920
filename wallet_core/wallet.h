// The wallet core: seed phrases and the account, the transaction builder, the
// wallet file, service requests and synchronisation, the history as CSV and
// payment links, and the session that ties them together for one running
// wallet. No interface code.
#pragma once

#include "wallet_core/amount_text.h"
#include "wallet_core/atomic_file.h"
#include "wallet_core/balance.h"
#include "wallet_core/coin_check.h"
#include "wallet_core/errors.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/history_csv.h"
#include "wallet_core/json_text.h"
#include "wallet_core/keys.h"
#include "wallet_core/network.h"
#include "wallet_core/payment_link.h"
#include "wallet_core/prev_tx.h"
#include "wallet_core/process_guard.h"
#include "wallet_core/public_account.h"
#include "wallet_core/records.h"
#include "wallet_core/secret.h"
#include "wallet_core/secret_box.h"
#include "wallet_core/service_text.h"
#include "wallet_core/services.h"
#include "wallet_core/services_seam.h"
#include "wallet_core/session.h"
#include "wallet_core/sync.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/txid.h"
#include "wallet_core/wallet_file.h"
