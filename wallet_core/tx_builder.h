// Coin selection, fee and local signing. Runs synchronously; reads only the
// immutable Account, so it is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitcoin/amount.h"
#include "wallet_core/keys.h"
#include "wallet_core/records.h"

namespace wallet {

// No output below this many satoshis is created.
using bitcoin::DUST;

// Estimated virtual size of n_in P2WPKH inputs and n_out outputs:
// ceil(10.5 + 68 n_in + 31 n_out).
std::int64_t vbytes(std::int64_t n_in, std::int64_t n_out);

// Builds and signs a payment of amount satoshis to `to` at feerate sat/vB,
// selecting coins largest first (stable), change to change_addr. With
// send_all, spends every coin and pays what is left after the fee. Version 2,
// lock time 0, every input with sequence 0xFFFFFFFD and a two-item witness;
// the payment is output 0. Throws ValueError with the text the user reads:
// the address decoder's message (destination, or change address when there
// is change), "Saldo insuficiente", "Importe por debajo del mínimo (546 sat) o
// saldo insuficiente", "Comisión inválida" for a negative or non-finite
// feerate, "Moneda no válida: ..." for a coin with a malformed txid, a
// negative value or a key position off the account's two chains, and
// "Monedas no válidas: ..." for values summing beyond 21 million BTC. utxos is not changed. Keys are wiped once
// the inputs are signed.
BuiltTx build_tx(const Account& acc, const std::vector<Utxo>& utxos, const std::string& to,
                 std::int64_t amount, double feerate, const std::string& change_addr,
                 bool send_all = false);

}  // namespace wallet
