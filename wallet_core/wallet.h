// The wallet core: seed phrases and the account, the transaction builder, the
// wallet file, service requests and synchronisation, the history as CSV and
// payment links. No interface code.
#pragma once

#include "wallet_core/atomic_file.h"
#include "wallet_core/errors.h"
#include "wallet_core/history_csv.h"
#include "wallet_core/json_text.h"
#include "wallet_core/keys.h"
#include "wallet_core/payment_link.h"
#include "wallet_core/records.h"
#include "wallet_core/secret_box.h"
#include "wallet_core/services.h"
#include "wallet_core/sync.h"
#include "wallet_core/tx_builder.h"
#include "wallet_core/wallet_file.h"
