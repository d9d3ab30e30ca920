// Coin selection, fee and local signing. Runs synchronously; reads only the
// immutable Account, so it is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitcoin/amount.h"
#include "bitcoin/bytes.h"
#include "wallet_core/fee_estimates.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/records.h"

namespace wallet {

// No output below this many satoshis is created.
using bitcoin::DUST;

// Length of a P2WPKH output script (OP_0 <20 bytes>): the wallet's own
// addresses, and so every change output.
inline constexpr std::size_t P2WPKH_SCRIPT_SIZE = 22;

// Estimated virtual size of n_in P2WPKH inputs and n_out P2WPKH outputs:
// ceil(10.5 + 68 n_in + 31 n_out).
std::int64_t vbytes(std::int64_t n_in, std::int64_t n_out);

// Virtual size of one output paying a script of script_size bytes: 8 for the
// value, the length prefix, the script (31 for P2WPKH, 43 for P2TR and
// P2WSH, 32 for P2SH, 34 for P2PKH).
std::int64_t output_vbytes(std::size_t script_size);

// Estimated virtual size of n_in P2WPKH inputs and outputs paying scripts of
// the given sizes: ceil(10.5 + 68 n_in + the outputs' output_vbytes). Never
// below the signed transaction's real size, so the rate paid is never below
// the rate asked.
std::int64_t vbytes(std::int64_t n_in, const std::vector<std::size_t>& out_script_sizes);

// A payment decided but not yet signed: the coins to spend, in input order,
// and the figures the user confirms.
struct TxPlan {
  std::vector<Utxo> coins;
  bitcoin::Bytes dest;  // the payment's output script
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t change = 0;  // 0: no change output
};

// The selection and fee of build_tx without the signing, so that the coins
// can be checked (verify_coins, coin_check.h) before any key is used. Throws the ValueErrors
// of build_tx, except those of the change address.
TxPlan plan_tx(const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount, double feerate,
               bool send_all = false);

// The same from exactly the coins the user chose: every one of them is spent
// (largest first), with change and the dust rule as plan_tx makes them; with
// send_all, all of them less the fee. Throws ValueError("Las monedas elegidas
// no bastan: ...") with their sum and what the payment needs when they do
// not cover amount + fee (with send_all: DUST + fee), and plan_tx's other
// ValueErrors.
TxPlan plan_tx_from(const std::vector<Utxo>& chosen, const std::string& to, std::int64_t amount, double feerate,
                    bool send_all = false);

// Signs plan: inputs in plan.coins order, the payment as output 0, change to
// change_addr (decoded only when plan.change > 0). Throws ValueError for a
// change address that does not decode. Keys are wiped once the inputs are
// signed.
BuiltTx sign_tx(const Account& acc, const TxPlan& plan, const std::string& change_addr);

// Builds and signs a payment of amount satoshis to `to` at feerate sat/vB,
// selecting coins largest first (stable), change to change_addr. With
// send_all, spends every coin and pays what is left after the fee. Version 2,
// lock time 0, every input with sequence 0xFFFFFFFD and a two-item witness;
// the payment is output 0. The fee counts each output at its true size.
// Same as sign_tx(acc, plan_tx(...), change_addr). Throws ValueError with the
// text the user reads:
// the address decoder's message (destination, or change address when there
// is change), "Saldo insuficiente", "Importe por debajo del mínimo (546 sat) o
// saldo insuficiente", "Comisión inválida" for a negative or non-finite
// feerate, "Moneda no válida: ..." for a coin with a
// negative value or a key position off the account's two chains, and
// "Monedas no válidas: ..." for values summing beyond 21 million BTC. utxos is not changed. Keys are wiped once
// the inputs are signed.
BuiltTx build_tx(const Account& acc, const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount,
                 double feerate, const std::string& change_addr, bool send_all = false);

}  // namespace wallet
