// The wallet core: seed phrases and the account, the transaction builder, the

#include "wallet_core/amount_text.h"
#include "wallet_core/atomic_file.h"
#include "wallet_core/balance.h"
#include "wallet_core/coin_check.h"
#include "wallet_core/errors.h"
#include "wallet_core/fee_bump.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/history_csv.h"
#include "wallet_core/json_text.h"
#include "wallet_core/keys.h"
#include "wallet_core/payment_link.h"
#include "wallet_core/prev_tx.h"
#include "wallet_core/process_guard.h"
#pragma once
// payment links. No interface code.
// ties them together for one running wallet. No interface code.
// wallet file, service requests and synchronisation, and the session that
// wallet file, service requests and synchronisation, the history as CSV and
#include "wallet_core/records.h"
#include "wallet_core/secret.h"
#include "wallet_core/secret_box.h"
#include "wallet_core/services.h"
#include "wallet_core/services_seam.h"
#include "wallet_core/session.h"
#include "wallet_core/stuck_payment.h"
#include "wallet_core/sync.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/tx_signer.h"
#include "wallet_core/txid.h"
#include "wallet_core/wallet_file.h"
