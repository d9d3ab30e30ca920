#include "wallet_core/paying/stuck_payment.h"

#include <algorithm>
#include <map>
#include <set>

#include "bitcoin/address.h"
#include "bitcoin/ecdsa.h"
#include "bitcoin/script.h"
#include "bitcoin/sighash.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/prev_tx.h"

namespace wallet {
namespace {

using Position = std::pair<Chain, std::uint32_t>;

// Nodes relay at most 25 unconfirmed descendants of a transaction; the
// largest standard transaction spends some 2 400 inputs, each of which one
// fetch checks. Of the unconfirmed transactions that may hang on a payment,
// at most MAX_CANDIDATES are fetched to see whether they do. A reading that
// would fetch more, or hold more, than this is told something no mempool
// holds.
constexpr std::size_t MAX_DESCENDANTS = 25;
constexpr std::size_t MAX_CANDIDATES = 100;
constexpr std::size_t MAX_READ_FETCHES = 2500;
constexpr std::size_t MAX_READ_BYTES = 32u << 20;

[[noreturn]] void too_much() {
  throw ValueError(
      "El servicio ha dado datos erróneos: dice que de este pago dependen más transacciones sin confirmar de las "
      "que la red admite. No se ha firmado nada.");
}

// The transactions one reading takes from fetch, each fetched once, never
// taken on its word (its bytes must hash to its id), within the bounds
// above.
class Reading {
 public:
  explicit Reading(const TxSource& fetch) : fetch_(fetch) {}

  std::shared_ptr<const bitcoin::Transaction> operator()(const std::string& id) {
    if (const auto it = read_.find(id); it != read_.end()) return it->second;
    if (read_.size() >= MAX_READ_FETCHES) too_much();
    std::shared_ptr<const bitcoin::Transaction> tx = fetch_(id);
    if (!tx || bitcoin::txid(*tx) != id)
      throw ValueError(
          "El servicio ha dado datos erróneos: la transacción recibida no corresponde al "
          "identificador " +
          id + ". No se ha firmado nada.");
    bytes_ += kept_size(*tx);
    if (bytes_ > MAX_READ_BYTES) too_much();
    return read_.emplace(id, std::move(tx)).first->second;
  }

 private:
  const TxSource& fetch_;
  std::map<std::string, std::shared_ptr<const bitcoin::Transaction>> read_;
  std::size_t bytes_ = 0;
};

// The output scripts of the state's addresses, to tell our outputs.
std::map<bitcoin::Bytes, Position> our_scripts(const WalletState& st) {
  std::map<bitcoin::Bytes, Position> out;
  for (const auto& [address, pos] : st.addrs) out.emplace(bitcoin::address_to_script(address), pos);
  return out;
}

// Sum of what tx's inputs spend, each from its checked previous transaction.
std::int64_t input_sum(const bitcoin::Transaction& tx, Reading& read) {
  std::int64_t sum = 0;
  for (const auto& in : tx.inputs) {
    const std::string parent = bitcoin::hash_to_display_hex(in.prevout.hash);
    const auto prev = read(parent);
    if (in.prevout.n >= prev->outputs.size())
      throw ValueError("El servicio ha dado datos erróneos: la transacción " + parent + " no tiene esa salida");
    sum += prev->outputs[in.prevout.n].value;
  }
  return sum;
}

// True when the history's listing of the unconfirmed transaction t may have
// it spend an output of one of family: it says so, or it did not list all
// its inputs (then only its bytes can tell).
bool may_spend(const WalletState& st, const Txid& t, const std::set<std::string>& family) {
  const auto it = st.spends.find(t);
  if (it == st.spends.end()) return true;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const auto& spent) { return family.count(spent.first.hex()) > 0; });
}

std::int64_t output_sum(const bitcoin::Transaction& tx) {
  std::int64_t sum = 0;
  for (const auto& o : tx.outputs) sum += o.value;
  return sum;
}

}  // namespace

StuckPayment read_stuck_payment(const Txid& txid, const WalletState& st, const TxSource& fetch) {
  const std::string id = txid.hex();
  const auto row = std::find_if(st.txs.begin(), st.txs.end(), [&](const HistoryEntry& h) { return h.txid == txid; });
  if (row == st.txs.end() || !replaceable(*row))
    throw ValueError("Solo se puede acelerar o cancelar un pago enviado que aún no se ha confirmado");
  const std::map<bitcoin::Bytes, Position> ours = our_scripts(st);

  Reading read(fetch);
  StuckPayment s;
  s.txid = txid;
  s.tx = *read(id);
  s.vsize = bitcoin::vsize(s.tx);
  std::int64_t in_sum = 0;
  for (const auto& in : s.tx.inputs) {
    const Txid parent = Txid::from_bytes(in.prevout.hash);
    const auto prev = read(parent.hex());
    const auto out = in.prevout.n < prev->outputs.size() ? prev->outputs.begin() + in.prevout.n : prev->outputs.end();
    const auto pos = out == prev->outputs.end() ? ours.end() : ours.find(out->script);
    if (pos == ours.end())
      throw ValueError("Este pago gasta monedas que no son de esta wallet: no se puede acelerar ni cancelar");
    const auto parent_row =
        std::find_if(st.txs.begin(), st.txs.end(), [&](const HistoryEntry& h) { return h.txid == parent; });
    const bool confirmed = parent_row != st.txs.end() && parent_row->confirmed;
    s.coins.push_back({parent, in.prevout.n, out->value, pos->second.first, pos->second.second, confirmed});
    in_sum += out->value;
  }
  s.fee = in_sum - output_sum(s.tx);
  if (s.fee < 0) throw ValueError("El servicio ha dado datos erróneos: el pago " + id + " gasta más de lo que tiene");
  for (const auto& o : s.tx.outputs) {
    const auto pos = ours.find(o.script);
    s.ours.push_back(pos == ours.end() ? std::nullopt : std::optional<Position>(pos->second));
  }

  // Unconfirmed transactions of the history hanging on it, directly or
  // through one another, until no more turn up. A replacement evicts them
  // all, so it must outbid their fees too; if one spends an output of ours,
  // it is a later payment of ours, which a replacement would silently undo.
  // Only those the history lists as spending the family (or does not say
  // what they spend) are fetched; their bytes decide.
  std::set<std::string> family{id};
  std::set<Txid> fetched;
  std::map<std::string, std::shared_ptr<const bitcoin::Transaction>> pending;
  for (bool grew = true; grew;) {
    grew = false;
    for (const HistoryEntry& h : st.txs)
      if (!h.confirmed && h.txid != txid && !fetched.count(h.txid) && may_spend(st, h.txid, family)) {
        if (fetched.size() == MAX_CANDIDATES) too_much();
        fetched.insert(h.txid);
        pending.emplace(h.txid.hex(), read(h.txid.hex()));
      }
    for (auto it = pending.begin(); it != pending.end();) {
      const bitcoin::Transaction& tx = *it->second;
      bool child = false;
      for (const auto& in : tx.inputs) {
        const std::string parent = bitcoin::hash_to_display_hex(in.prevout.hash);
        if (!family.count(parent)) continue;
        child = true;
        const bitcoin::Transaction& p = parent == id ? s.tx : *read(parent);
        if (in.prevout.n < p.outputs.size() && ours.count(p.outputs[in.prevout.n].script))
          throw ValueError("El pago " + it->first +
                           ", posterior y sin confirmar, gasta el cambio de este pago. "
                           "Acelere ese pago en su lugar: así se confirman los dos.");
      }
      if (!child) {
        ++it;
        continue;
      }
      if (s.descendants == MAX_DESCENDANTS) too_much();
      s.descendant_fees += input_sum(tx, read) - output_sum(tx);
      ++s.descendants;
      family.insert(it->first);
      it = pending.erase(it);
      grew = true;
    }
  }
  return s;
}

void check_signed_by_us(const PublicAccount& acc, const StuckPayment& s) {
  const bitcoin::Bip143Shared shared = bitcoin::bip143_shared(s.tx);
  for (std::size_t i = 0; i < s.tx.inputs.size() && i < s.coins.size(); ++i) {
    const Utxo& coin = s.coins[i];
    const bitcoin::PubKey pub = acc.pubkey(coin.chain, coin.index);
    const auto& w = s.tx.inputs[i].witness;
    bool ok = w.size() == 2 && w[1] == bitcoin::Bytes(pub.begin(), pub.end()) && w[0].size() > 1 &&
              w[0].back() == bitcoin::SIGHASH_ALL;
    if (ok) {
      const bitcoin::Hash256 digest =
          bitcoin::bip143_sighash(s.tx, i, bitcoin::p2wpkh_script_code(bitcoin::hash160(pub)), coin.value, shared);
      ok = bitcoin::ecdsa_verify(bitcoin::ByteView(w[0]).first(w[0].size() - 1), pub, digest);
    }
    if (!ok)
      throw ValueError("El servicio ha dado datos erróneos: el pago " + s.txid.hex() +
                       " no lleva la firma de esta wallet en la entrada " + std::to_string(i) +
                       ", así que no lo hizo esta wallet. No se ha firmado nada.");
  }
}

}  // namespace wallet
