/*
 * Compares what a service says with what can be computed here, and throws ValueError on a
 * mismatch. The Account overloads forward to the PublicAccount ones, which check each coin against
 * its previous transaction, taken through the cache. verify_broadcast_txid compares ids after a
 * payment has been sent.
 */
#include "wallet_core/paying/coin_check.h"

#include <utility>

#include "bitcoin/amount.h"
#include "bitcoin/script.h"
#include "wallet_core/errors.h"

namespace wallet {
namespace {

[[noreturn]] void wrong_data(const Utxo& coin, const std::string& what) {
  throw ValueError("El servicio ha dado datos erróneos sobre la moneda " + coin.txid.hex() + ":" +
                   std::to_string(coin.vout) + " (" + what + "). No se ha firmado nada.");
}

}  // namespace

void verify_coin(const Account& acc, const Utxo& coin, const bitcoin::Transaction& prev) {
  verify_coin(*acc.public_view(), coin, prev);
}

void verify_coins(const Account& acc, const std::vector<Utxo>& coins, PrevTxCache& cache, const Endpoints& ep) {
  verify_coins(*acc.public_view(), coins, cache, ep);
}

void verify_coin(const PublicAccount& acc, const Utxo& coin, const bitcoin::Transaction& prev) {
  // The id is compared first because it ties prev to the coin; the output checks below mean
  // something only for that transaction.
  if (Txid::of(prev) != coin.txid) wrong_data(coin, "la transacción no es la suya");
  // Must precede the indexing below: with two outputs, a vout of 2 is refused here.
  if (coin.vout >= prev.outputs.size()) wrong_data(coin, "esa salida no existe");
  const bitcoin::TxOut& out = prev.outputs[coin.vout];
  if (out.value != coin.value)
    wrong_data(coin, "valor " + std::to_string(coin.value) + " sat, pero la transacción dice " +
                         std::to_string(out.value) + " sat");
  if (out.script != bitcoin::p2wpkh_script(acc.pubkey(coin.chain, coin.index)))
    wrong_data(coin, "no pertenece a la dirección indicada");
}

void verify_coins(const PublicAccount& acc, const std::vector<Utxo>& coins, PrevTxCache& cache, const Endpoints& ep) {
  for (const Utxo& c : coins) verify_coin(acc, c, *cache.get(c.txid.hex(), ep));
}

void verify_coins(const PublicAccount& acc, const std::vector<Utxo>& coins, PrevTxCache& cache,
                  const PrevTxCache::Fetch& fetch) {
  for (const Utxo& c : coins) verify_coin(acc, c, *cache.get(c.txid.hex(), fetch));
}

void verify_broadcast_txid(const std::string& answered, const Txid& local_txid) {
  // An answer that is not a txid gives an empty optional, which never equals local_txid, so it
  // fails like a wrong id.
  if (Txid::from_hex(answered) == local_txid) return;
  // The answer is the service's text: shown cut short, never trusted as an id.
  std::string shown = answered.substr(0, 64);
  // Each byte outside printable ASCII becomes '?', so a multi-byte character split by the cut at
  // 64 bytes leaves no broken UTF-8 in the message.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  throw ValueError("El servicio respondió con otro identificador de transacción (" + shown + ") en lugar de " +
                   local_txid.hex() +
                   ". El pago puede haberse enviado o no: compruebe el historial antes de volver a "
                   "intentarlo.");
}

}  // namespace wallet
