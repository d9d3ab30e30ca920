// Reading an unconfirmed payment of ours from the chain's own bytes before it
// is replaced: the transaction, each coin it spends, its fee and size, and the
// unconfirmed transactions that hang on it. Blocks on the network (call it
// from a background task); `fetch` must be safe on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bitcoin/transaction.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/keys/public_account.h"
#include "wallet_core/paying/fee_bump.h"
#include "wallet_core/records.h"
#include "wallet_core/txid.h"

namespace wallet {

// The transaction with a given txid (64 hex digits), or a throw. Whatever it
// returns is checked against the txid again here.
using TxSource = std::function<std::shared_ptr<const bitcoin::Transaction>(const std::string& txid)>;

// The payment txid as a StuckPayment, from fetch and the state of the last
// refresh (its addresses tell ours, its history which transactions are
// unconfirmed). Throws ValueError (Spanish) when the history does not list it
// as an unconfirmed payment, when an input is not ours, when the service's
// bytes do not hash to the txid asked for or add up to a negative fee, and
// when an unconfirmed payment of ours already spends one of its outputs (that
// one must be sped up instead: replacing this one would undo it), and when
// more than the 25 unconfirmed transactions nodes relay hang on it, or the
// reading would fetch more than the largest standard payment needs. Only the
// unconfirmed transactions the history lists as spending it (or one of its
// descendants), or does not say what they spend, are fetched. Failures of
// fetch pass through.
StuckPayment read_stuck_payment(const Txid& txid, const WalletState& st, const TxSource& fetch);

// Checks that every input of s carries a valid signature by the key of the
// coin it spends (P2WPKH, SIGHASH_ALL), as every payment this account makes
// does. A transaction the services made up has none: only the keys of the
// seed can sign. Throws ValueError, saying that the service gave wrong data,
// otherwise.
void check_signed_by_us(const PublicAccount& acc, const StuckPayment& s);

}  // namespace wallet
