// Signing a spend of the wallet's own coins to any list of outputs: the one
// signer behind payments and their replacements. Reads only the immutable
// Account, so it is safe from any thread.
#pragma once

#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/records.h"

namespace wallet {

// Signals replaceability (BIP-125) and leaves lock time without effect.
inline constexpr std::uint32_t REPLACEABLE_SEQUENCE = 0xFFFFFFFD;

// The signed transaction spending coins (inputs in that order, each with
// sequence REPLACEABLE_SEQUENCE and a two-item P2WPKH witness) to outputs (in
// that order), version 2, lock time 0. Coin values are what the signatures
// commit to, so callers pass only values they have checked. Throws
// std::invalid_argument for a coin whose key position is off the account. Keys are wiped once the inputs are signed.
bitcoin::Transaction sign_spend(const Account& acc, const std::vector<Utxo>& coins,
                                std::vector<bitcoin::TxOut> outputs);

}  // namespace wallet
