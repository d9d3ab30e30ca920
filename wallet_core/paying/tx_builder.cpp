#include "wallet_core/paying/tx_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "bitcoin/address.h"
#include "bitcoin/amount.h"
#include "bitcoin/bip32.h"
#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "wallet_core/amount_text.h"
#include "wallet_core/errors.h"
#include "wallet_core/paying/address_messages.h"
#include "wallet_core/paying/tx_signer.h"

namespace wallet {

namespace {

using bitcoin::MAX_MONEY;

constexpr const char* kInsufficient = "Saldo insuficiente";
constexpr const char* kBelowMinimum = "Importe por debajo del mínimo (546 sat) o saldo insuficiente";

// ceil(estimate x feerate), formed in double precision as the fee is
// defined. A product beyond all the money there is can never be paid; it is
// capped just above MAX_MONEY so that it fails the same way without
// overflowing.
std::int64_t fee_for(std::int64_t estimate, double feerate) {
  const double fee = std::ceil(static_cast<double>(estimate) * feerate);
  if (fee > static_cast<double>(MAX_MONEY)) return MAX_MONEY + 1;
  return static_cast<std::int64_t>(fee);
}

// Coins come from the services: refuse what no real coin can be before any
// arithmetic is done with it. Returns the total value.
std::int64_t check_coins(const std::vector<Utxo>& utxos) {
  std::int64_t total = 0;
  for (const Utxo& u : utxos) {
    if (u.value < 0) throw ValueError("Moneda no válida: valor negativo");
    if (u.value > MAX_MONEY - total) throw ValueError("Monedas no válidas: suman más de 21 millones de BTC");
    if ((u.chain != RECEIVE && u.chain != CHANGE) || u.index >= bitcoin::HARDENED)
      throw ValueError("Moneda no válida: posición de clave incorrecta");
    total += u.value;
  }
  return total;
}

}  // namespace

std::int64_t vbytes(std::int64_t n_in, std::int64_t n_out) {
  // ceil(10.5 + an integer) is that integer + 11.
  return 68 * n_in + output_vbytes(P2WPKH_SCRIPT_SIZE) * n_out + 11;
}

std::int64_t output_vbytes(std::size_t script_size) {
  const std::size_t length_prefix = script_size < 0xFD ? 1 : script_size <= 0xFFFF ? 3 : 5;
  return static_cast<std::int64_t>(8 + length_prefix + script_size);
}

std::int64_t vbytes(std::int64_t n_in, const std::vector<std::size_t>& out_script_sizes) {
  std::int64_t outputs = 0;
  for (const std::size_t size : out_script_sizes) outputs += output_vbytes(size);
  return 68 * n_in + outputs + 11;
}

BuiltTx build_tx(const Account& acc, const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount,
                 double feerate, const std::string& change_addr, bool send_all) {
  return sign_tx(acc, plan_tx(utxos, to, amount, feerate, send_all), change_addr);
}

namespace {

// plan_tx's selection; with every_coin, the coins given are all spent (a
// choice of the user's) and too few of them is said so.
TxPlan plan(const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount, double feerate, bool send_all,
            bool every_coin) {
  bitcoin::Bytes dest = destination_script(to);
  if (!std::isfinite(feerate) || feerate < 0) throw ValueError("Comisión inválida");
  const std::int64_t balance = check_coins(utxos);

  std::vector<Utxo> coins(utxos);
  std::stable_sort(coins.begin(), coins.end(), [](const Utxo& a, const Utxo& b) { return a.value > b.value; });

  std::int64_t total = 0;
  std::int64_t fee = 0;
  std::int64_t change = 0;
  // Every output is counted at its true size; change goes to one of the
  // wallet's own P2WPKH addresses.
  const std::vector<std::size_t> pay_only{dest.size()};
  const std::vector<std::size_t> pay_and_change{dest.size(), P2WPKH_SCRIPT_SIZE};
  // The user's own choice too small: said with what it holds and what the
  // payment needs, never as a plain "Saldo insuficiente".
  const auto too_few_chosen = [&](std::int64_t needed) {
    return ValueError("Las monedas elegidas no bastan: suman " + btc(total) + " BTC y el pago necesita " +
                      btc(needed > MAX_MONEY - fee ? MAX_MONEY : needed + fee) +
                      " BTC con la comisión. Elige más monedas o quita la elección.");
  };
  if (send_all) {
    total = balance;
    fee = fee_for(vbytes(static_cast<std::int64_t>(coins.size()), pay_only), feerate);
    amount = total - fee;
    // All of them less the fee must still be a payment.
    if (every_coin && amount < DUST) throw too_few_chosen(DUST);
  } else if (every_coin) {
    total = balance;
    fee = fee_for(vbytes(static_cast<std::int64_t>(coins.size()), pay_and_change), feerate);
    if (total - fee < amount) throw too_few_chosen(amount);
  } else {
    // Comparisons are written as total - fee against amount: both sides stay
    // in range for any amount the caller passes.
    std::size_t taken = 0;
    for (const Utxo& c : coins) {
      ++taken;
      total += c.value;
      fee = fee_for(vbytes(static_cast<std::int64_t>(taken), pay_and_change), feerate);
      if (total - fee >= amount) break;
    }
    if (total - fee < amount) throw ValueError(kInsufficient);
    coins.resize(taken);
  }
  if (amount < DUST) throw ValueError(kBelowMinimum);
  if (!send_all) {
    change = total - amount - fee;
    if (change < DUST) {
      // Change this small would cost more to spend than it is worth.
      fee += change;
      change = 0;
    }
  }

  TxPlan p;
  p.coins = std::move(coins);
  p.dest = std::move(dest);
  p.amount = amount;
  p.fee = fee;
  p.change = change;
  return p;
}

}  // namespace

TxPlan plan_tx(const std::vector<Utxo>& utxos, const std::string& to, std::int64_t amount, double feerate,
               bool send_all) {
  return plan(utxos, to, amount, feerate, send_all, false);
}

TxPlan plan_tx_from(const std::vector<Utxo>& chosen, const std::string& to, std::int64_t amount, double feerate,
                    bool send_all) {
  return plan(chosen, to, amount, feerate, send_all, true);
}

BuiltTx sign_tx(const Account& acc, const TxPlan& plan, const std::string& change_addr) {
  std::vector<bitcoin::TxOut> outputs{{plan.amount, plan.dest}};
  if (plan.change > 0) outputs.push_back({plan.change, destination_script(change_addr)});
  const bitcoin::Transaction signed_tx = sign_spend(acc, plan.coins, std::move(outputs));

  BuiltTx out;
  out.hex = bitcoin::to_hex(bitcoin::serialize(signed_tx));
  out.txid = Txid::of(signed_tx);
  out.fee = plan.fee;
  out.amount = plan.amount;
  out.change = plan.change;
  out.vsize = bitcoin::vsize(signed_tx);
  return out;
}

}  // namespace wallet
