// Speeding up and cancelling a stuck payment: each shape that matters, read
// through read_stuck_payment from transactions held in the test, replaced,
// and the signed result checked against the relay rules of nodes with sizes
// counted here from the serialisation's parts, not by the library.
#include "wallet_core/paying/fee_bump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/hash.h"
#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "wallet_core/errors.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/paying/stuck_payment.h"
#include "wallet_core/paying/tx_builder.h"

namespace {

using bitcoin::Transaction;
using wallet::BumpKind;
using wallet::FeeSource;
using wallet::Utxo;

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kOutside = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";  // BIP-173

const wallet::Account& account() {
  static const wallet::Account acc(kPhrase);
  return acc;
}

// Bytes as a serialisation counts them: a compact size, then the data.
std::int64_t with_length(std::size_t n) { return static_cast<std::int64_t>((n < 0xFD ? 1 : 3) + n); }

// BIP-141 virtual size from the parts: 4 x the bytes without witnesses plus
// the witness bytes (marker, flag, stacks), divided by 4 and rounded up.
std::int64_t counted_vsize(const Transaction& tx) {
  std::int64_t base = 4 + 4 + 1 + 1;  // version, lock time, two counts (each < 253)
  for (const auto& in : tx.inputs) base += 32 + 4 + with_length(in.script_sig.size()) + 4;
  for (const auto& out : tx.outputs) base += 8 + with_length(out.script.size());
  std::int64_t witness = 2;
  for (const auto& in : tx.inputs) {
    witness += 1;
    for (const auto& item : in.witness) witness += with_length(item.size());
  }
  return (base * 4 + witness + 3) / 4;
}

// A little chain in the test: transactions by txid, and the wallet state a
// refresh would give for them.
class Ledger {
 public:
  Ledger() {
    for (wallet::Chain chain : {wallet::RECEIVE, wallet::CHANGE})
      for (std::uint32_t i = 0; i < 6; ++i) st.addrs[account().address(chain, i)] = {chain, i};
    st.next = {{wallet::RECEIVE, 3}, {wallet::CHANGE, 2}};
  }

  // A confirmed (or not) coin of value on (chain, index), from a transaction
  // of its own.
  Utxo fund(std::int64_t value, int chain, std::uint32_t index, bool confirmed = true) {
    Transaction tx;
    tx.inputs.resize(1);
    tx.inputs[0].prevout.hash = bitcoin::sha256(bitcoin::as_bytes("funding " + std::to_string(++n_)));
    tx.outputs.push_back({value, bitcoin::address_to_script(account().address(chain, index))});
    add(tx);
    const wallet::Txid id = wallet::Txid::of(tx);
    st.txs.push_back(
        {id, value, confirmed, confirmed ? std::optional<std::int64_t>(1700000000) : std::nullopt, std::nullopt});
    Utxo u{id, 0, value, static_cast<wallet::Chain>(chain), index, confirmed};
    st.utxos.push_back(u);
    return u;
  }

  // A payment of ours from coins, as the wallet builds it; its coins leave
  // the state and its row is an unconfirmed payment.
  Transaction pay(const std::vector<Utxo>& from, std::int64_t amount, double rate, bool all = false,
                  const std::string& to = kOutside) {
    const wallet::BuiltTx b = wallet::build_tx(account(), from, to, amount, rate, account().address(1, 1), all);
    const Transaction tx = bitcoin::parse(bitcoin::from_hex(b.hex));
    add(tx);
    for (const Utxo& c : from) std::erase(st.utxos, c);
    st.txs.insert(st.txs.begin(), {b.txid, -(b.amount + b.fee), false, std::nullopt, b.fee});
    return tx;
  }

  std::string add(const Transaction& tx) {
    const std::string id = bitcoin::txid(tx);
    txs[id] = std::make_shared<const Transaction>(tx);
    return id;
  }

  wallet::TxSource source() const {
    return [this](const std::string& id) {
      const auto it = txs.find(id);
      if (it == txs.end()) throw std::runtime_error("unknown " + id);
      return it->second;
    };
  }

  wallet::StuckPayment read(const Transaction& tx) const {
    return wallet::read_stuck_payment(wallet::Txid::of(tx), st, source());
  }

  std::int64_t value_of(const bitcoin::OutPoint& p) const {
    return txs.at(bitcoin::hash_to_display_hex(p.hash))->outputs.at(p.n).value;
  }

  wallet::WalletState st;
  std::map<std::string, std::shared_ptr<const Transaction>> txs;

 private:
  int n_ = 0;
};

std::int64_t fee_of(const Ledger& l, const Transaction& tx) {
  std::int64_t fee = 0;
  for (const auto& in : tx.inputs) fee += l.value_of(in.prevout);
  for (const auto& out : tx.outputs) fee -= out.value;
  return fee;
}

struct Shape {
  const char* name;
  BumpKind kind;
  double rate;
  // Sets the ledger up; returns the stuck payment.
  Transaction (*setup)(Ledger&);
  std::optional<FeeSource> source;  // empty: refused
  std::string refusal;              // the start of the refusal's text
  std::int64_t evicted_fees = 0;    // besides the original's own fee
};

const Shape kShapes[] = {
    {"change enough", BumpKind::speed_up, 20, [](Ledger& l) { return l.pay({l.fund(100'000, 0, 0)}, 10'000, 1); },
     FeeSource::change, ""},
    {"change too small: a confirmed coin is added, never an unconfirmed one", BumpKind::speed_up, 20,
     [](Ledger& l) {
       const Transaction t = l.pay({l.fund(10'000, 0, 0)}, 9'000, 1);  // change 859
       l.fund(900'000, 0, 2, false);
       l.fund(50'000, 0, 1);
       return t;
     },
     FeeSource::coins_added, ""},
    {"change a little short: it goes to the fee", BumpKind::speed_up, 7,
     [](Ledger& l) { return l.pay({l.fund(10'000, 0, 0)}, 8'600, 1); },  // change 1 259
     FeeSource::change_dropped, ""},
    {"no change, sent everything: the payment is reduced", BumpKind::speed_up, 20,
     [](Ledger& l) {
       return l.pay({l.fund(20'000, 0, 0), l.fund(5'000, 1, 0)}, 0, 1, true);
     },
     FeeSource::payment_reduced, ""},
    {"nothing left to add", BumpKind::speed_up, 20,
     [](Ledger& l) {
       const Transaction t = l.pay({l.fund(10'000, 0, 0)}, 9'000, 1);
       l.fund(900'000, 0, 2, false);  // unconfirmed: nodes refuse it in a replacement
       return t;
     },
     std::nullopt, "Saldo insuficiente para acelerar el pago"},
    {"a later payment of ours spends its change", BumpKind::speed_up, 20,
     [](Ledger& l) {
       const Transaction t = l.pay({l.fund(100'000, 0, 0)}, 10'000, 1);
       const wallet::Txid id = wallet::Txid::of(t);
       l.pay({{id, 1, t.outputs[1].value, wallet::CHANGE, 1, false}}, 20'000, 1);
       return t;
     },
     std::nullopt, "El pago "},
    {"someone else's child of the payment is outbid too", BumpKind::speed_up, 3,
     [](Ledger& l) {
       const Transaction t = l.pay({l.fund(100'000, 0, 0)}, 10'000, 1);
       // The payee spends the payment back to one of our addresses at a high
       // fee: it is in our history, and a replacement evicts it.
       Transaction child;
       child.inputs.resize(1);
       child.inputs[0].prevout = {bitcoin::txid_hash(t), 0};
       child.outputs.push_back({10'000 - 3'000, bitcoin::address_to_script(account().address(0, 4))});
       l.add(child);
       l.st.txs.insert(l.st.txs.begin(), {wallet::Txid::of(child), 7'000, false, std::nullopt, std::nullopt});
       return t;
     },
     FeeSource::change, "", 3'000},
    {"a rate not above the original's", BumpKind::speed_up, 1,
     [](Ledger& l) { return l.pay({l.fund(100'000, 0, 0)}, 10'000, 1); }, std::nullopt,
     "La nueva comisión debe ser mayor"},
    {"cancel", BumpKind::cancel, 20,
     [](Ledger& l) {
       return l.pay({l.fund(30'000, 0, 0), l.fund(5'000, 1, 0)}, 20'000, 1);
     },
     FeeSource::cancelled, ""},
    {"cancel of a payment worth less than its fee", BumpKind::cancel, 30,
     [](Ledger& l) { return l.pay({l.fund(3'000, 0, 0)}, 0, 1, true); }, std::nullopt, "No se puede cancelar"},
};

TEST(FeeBump, EachShapeFollowsTheReplacementRules) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Ledger l;
    const Transaction original = shape.setup(l);
    const std::int64_t old_fee = fee_of(l, original);
    const std::int64_t old_vsize = counted_vsize(original);
    std::optional<wallet::Replacement> r;
    try {
      const wallet::StuckPayment s = l.read(original);
      EXPECT_EQ(s.fee, old_fee);
      EXPECT_EQ(s.vsize, old_vsize);
      EXPECT_EQ(s.descendant_fees, shape.evicted_fees);
      const wallet::PublicAccount& pub = *account().public_view();
      const wallet::ReplacementPlan plan =
          shape.kind == BumpKind::speed_up
              ? wallet::plan_speed_up(pub, s, l.st.utxos, shape.rate, l.st.next.at(wallet::CHANGE))
              : wallet::plan_cancel(pub, s, shape.rate, l.st.next.at(wallet::CHANGE));
      r = wallet::sign_replacement(account(), s, plan);
    } catch (const wallet::ValueError& e) {
      ASSERT_FALSE(shape.source) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(shape.refusal, 0), 0u) << e.what();
      continue;
    }
    ASSERT_TRUE(shape.source) << "expected a refusal";
    EXPECT_EQ(r->source, *shape.source);

    const Transaction tx = bitcoin::parse(bitcoin::from_hex(r->tx.hex));
    const std::int64_t vsize = counted_vsize(tx);
    const std::int64_t fee = fee_of(l, tx);
    EXPECT_EQ(r->tx.vsize, vsize);
    EXPECT_EQ(r->tx.fee, fee);
    EXPECT_EQ(r->old_fee, old_fee);
    EXPECT_EQ(r->evicted_fees, shape.evicted_fees);
    EXPECT_EQ(tx.version, 2);
    for (const auto& in : tx.inputs) EXPECT_EQ(in.sequence, 0xFFFFFFFDu);

    // Nodes' rules: more fee than everything evicted plus 1 sat/vB of its
    // own size, a higher rate in whole sat/kvB, and the rate asked.
    EXPECT_GE(fee, old_fee + shape.evicted_fees + vsize);
    EXPECT_GT(fee * 1000 / vsize, old_fee * 1000 / old_vsize);
    EXPECT_GE(fee, static_cast<std::int64_t>(std::ceil(shape.rate * static_cast<double>(vsize))));

    // Every original input is kept, first and in order; what is added is a
    // confirmed coin of the state.
    ASSERT_GE(tx.inputs.size(), original.inputs.size());
    for (std::size_t i = 0; i < original.inputs.size(); ++i)
      EXPECT_EQ(tx.inputs[i].prevout, original.inputs[i].prevout);
    for (std::size_t i = original.inputs.size(); i < tx.inputs.size(); ++i) {
      const wallet::Txid id = wallet::Txid::from_bytes(tx.inputs[i].prevout.hash);
      const auto coin = std::find_if(l.st.utxos.begin(), l.st.utxos.end(), [&](const Utxo& u) { return u.txid == id; });
      ASSERT_NE(coin, l.st.utxos.end());
      EXPECT_TRUE(coin->confirmed);
    }
    EXPECT_EQ(r->added.size(), tx.inputs.size() - original.inputs.size());

    const bitcoin::Bytes payee = bitcoin::address_to_script(kOutside);
    if (shape.kind == BumpKind::cancel) {
      ASSERT_EQ(tx.outputs.size(), 1u);
      EXPECT_EQ(tx.outputs[0].script, bitcoin::address_to_script(account().address(1, l.st.next.at(wallet::CHANGE))));
      ASSERT_TRUE(r->change_coin);
      EXPECT_EQ(r->change_coin->value, tx.outputs[0].value);
      continue;
    }
    // The payment's output: unchanged, except where nothing else can pay.
    const auto paid = [&](const Transaction& t) {
      return std::find_if(t.outputs.begin(), t.outputs.end(), [&](const auto& o) { return o.script == payee; });
    };
    ASSERT_NE(paid(tx), tx.outputs.end());
    if (*shape.source == FeeSource::payment_reduced) {
      EXPECT_EQ(paid(tx)->value, paid(original)->value - (fee - old_fee));
      EXPECT_EQ(tx.outputs.size(), 1u);
    } else {
      EXPECT_EQ(paid(tx)->value, paid(original)->value);
    }
    if (*shape.source == FeeSource::change_dropped) {
      EXPECT_EQ(tx.outputs.size(), 1u);
    }
    if (*shape.source == FeeSource::change || *shape.source == FeeSource::coins_added) {
      ASSERT_TRUE(r->change_coin);
      EXPECT_GE(r->change_coin->value, wallet::DUST);
      EXPECT_EQ(tx.outputs.at(r->change_coin->vout).value, r->change_coin->value);
      EXPECT_EQ(r->change_coin->chain, 1);
    }
  }
}

TEST(FeeBump, ReadingRefusesWhatIsNotAStuckPaymentOfOurs) {
  Ledger l;
  const Utxo funding = l.fund(100'000, 0, 0);
  const Transaction t = l.pay({funding}, 10'000, 1);
  const wallet::Txid id = wallet::Txid::of(t);
  auto refusal = [&](const wallet::WalletState& st, const wallet::TxSource& src) -> std::string {
    try {
      wallet::read_stuck_payment(id, st, src);
      return "";
    } catch (const wallet::ValueError& e) {
      return e.what();
    }
  };
  // Confirmed meanwhile, or not in the history at all.
  wallet::WalletState confirmed = l.st;
  confirmed.txs[0].confirmed = true;
  EXPECT_EQ(refusal(confirmed, l.source()).rfind("Solo se puede acelerar o cancelar", 0), 0u);
  // An input whose coin pays an address of no key of ours.
  wallet::WalletState strangers = l.st;
  strangers.addrs.erase(account().address(0, 0));
  EXPECT_EQ(refusal(strangers, l.source()).rfind("Este pago gasta monedas que no son de esta wallet", 0), 0u);
  // A service that answers with other bytes than asked for.
  const wallet::TxSource lying = [&](const std::string& asked) {
    return asked == bitcoin::txid(t) ? l.txs.at(funding.txid.hex()) : l.source()(asked);
  };
  EXPECT_EQ(refusal(l.st, lying).rfind("El servicio ha dado datos erróneos", 0), 0u);
}

TEST(FeeBump, PresetIsTheHigherOfOneMoreAndFast) {
  wallet::StuckPayment s;
  s.fee = 141;
  s.vsize = 141;
  EXPECT_EQ(wallet::preset_rate(s, 20.0), 20.0);
  EXPECT_EQ(wallet::preset_rate(s, 1.5), 2.0);
  EXPECT_EQ(wallet::preset_rate(s, std::nullopt), 2.0);
  s.fee = 141 * 2500;
  EXPECT_EQ(wallet::preset_rate(s, 20.0), 2000.0);
}

}  // namespace
