// The simulated chain's acceptance rules and explorer views, without HTTP.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

#include "chain_signing.h"
#include "services/chain_sim/chain.h"

namespace {

using namespace chain_signing;
using services::Chain;
using services::TxRejected;

class ChainTest : public ::testing::Test {
 public:
  // Output 0 of a faucet payment is the payment itself and output 1 the change. The result points
  // at k, so the key must outlive the coin; the fixture's own keys do.
  Spendable fund(const Key& k, std::int64_t value, bool confirmed = true) {
    return {chain.pay(k.script, value, confirmed), 0, value, &k};
  }

  Chain chain{1'700'000'000};
  Key alice{1}, bob{2}, carol{3};
};

TEST_F(ChainTest, AcceptsASignedSpendAndConfirmsItWhenMined) {
  Spendable coin = fund(alice, 100'000);
  // Read after the funding, which mined a block of its own, so the spend is expected in the next
  // one.
  const int funded_at = chain.height();
  Transaction tx = signed_spend({coin}, {{60'000, bob.script}, {39'000, alice.script}});
  std::string txid = chain.submit(hex_of(tx));
  EXPECT_EQ(txid, bitcoin::txid(tx));
  EXPECT_EQ(chain.mempool_size(), 1u);

  auto view = chain.tx(txid);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->fee, 1'000);
  EXPECT_FALSE(view->status.confirmed);
  ASSERT_EQ(view->prevouts.size(), 1u);
  EXPECT_EQ(view->prevouts[0]->value, 100'000);

  auto block = chain.mine();
  EXPECT_EQ(block.height, funded_at + 1);
  EXPECT_EQ(block.txids, std::vector<std::string>{txid});
  view = chain.tx(txid);
  EXPECT_TRUE(view->status.confirmed);
  EXPECT_EQ(view->status.block_height, funded_at + 1);
  EXPECT_EQ(view->status.block_hash, block.hash);
  EXPECT_GT(view->status.block_time, chain.blocks()[static_cast<std::size_t>(funded_at)].time);
  EXPECT_EQ(chain.mempool_size(), 0u);
}

TEST_F(ChainTest, AcceptsSeveralInputsFromDifferentKeys) {
  // One coin is confirmed and the other still in the mempool, and each input is signed by its own
  // owner for its own value, since BIP-143 signs the inputs separately.
  Spendable a = fund(alice, 30'000), b = fund(bob, 20'000, false);
  Transaction tx = signed_spend({a, b}, {{49'000, carol.script}});
  EXPECT_EQ(chain.submit(hex_of(tx)), bitcoin::txid(tx));
}

// Each case makes one transaction from a funded coin of alice's (100 000 sat)
// and names the start of the reason the chain must give.
struct Refusal {
  const char* name;
  // Gives hex, not a Transaction, so that a case can send text that does not decode. The fixture
  // is passed in for cases that need a further coin.
  std::function<std::string(ChainTest&, const Spendable&)> make_hex;
  const char* reason;
};

class ChainRefusalTest : public ChainTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ChainRefusalTest, RefusesWithReason) {
  Spendable coin = fund(alice, 100'000);
  std::string hex = GetParam().make_hex(*this, coin);
  try {
    chain.submit(hex);
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    // rfind from position 0 can match only at the start, so the reason is compared as a prefix and
    // the text that follows it is free to vary.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().reason, 0), 0u) << e.what();
  }
  // The coin is confirmed, so the mempool was empty before the submission and a refused
  // transaction must leave it so.
  EXPECT_EQ(chain.mempool_size(), 0u);
}

// A key apart from the fixture's three, used as the payee and as a wrong signer. A static inside a
// function is made on first use and lasts to the end of the program.
const Key& other_key() {
  static const Key k{9};
  return k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainRefusalTest,
    ::testing::Values(
        Refusal{"FlippedSignatureByte",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = signed_spend({c}, {{90'000, other_key().script}});
                  // Byte 10 lies within r of the DER signature, so the encoding stays valid and
                  // the check itself fails. A failed signature that is not empty gives this
                  // message.
                  tx.inputs[0].witness[0][10] ^= 0x01;
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Signature must be zero"},
        Refusal{"SignatureOverAnotherValue",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = unsigned_spend({c}, {{90'000, other_key().script}});
                  // The BIP-143 digest covers the amount being spent. This one is made for 100 001
                  // sat, the chain computes it for 100 000, and the signature does not match.
                  sign_input(tx, 0, *c.owner, c.value + 1);
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Signature must be zero"},
        Refusal{"SignatureFromAnotherKey",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = unsigned_spend({c}, {{90'000, other_key().script}});
                  // The witness carries the other key, whose hash is not the one in alice's
                  // script, so the comparison fails before any signature is looked at.
                  sign_input(tx, 0, other_key(), c.value);
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Script failed an OP_EQUALVERIFY"},
        Refusal{"OneWitnessItem",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = signed_spend({c}, {{90'000, other_key().script}});
                  tx.inputs[0].witness.pop_back();
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Witness program mismatch"},
        Refusal{"ThreeWitnessItems",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = signed_spend({c}, {{90'000, other_key().script}});
                  tx.inputs[0].witness.push_back({0x01});
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Witness program mismatch"},
        Refusal{"ScriptSigOnAWitnessSpend",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = unsigned_spend({c}, {{90'000, other_key().script}});
                  // The BIP-143 digest does not cover script_sig, so the signature is good and
                  // only the rule of an empty script_sig is broken.
                  tx.inputs[0].script_sig = {0x00};
                  sign_input(tx, 0, *c.owner, c.value);
                  return hex_of(tx);
                },
                "mandatory-script-verify-flag-failed (Witness requires empty scriptSig"},
        Refusal{"MissingInput",
                [](ChainTest&, const Spendable& c) {
                  Spendable ghost = c;
                  // 64 hex digits, a well-formed id that names no transaction on the chain.
                  ghost.txid = std::string(63, 'a') + "b";
                  return hex_of(signed_spend({ghost}, {{90'000, other_key().script}}));
                },
                "bad-txns-inputs-missingorspent"},
        Refusal{"OutputNumberPastTheEnd",
                [](ChainTest&, const Spendable& c) {
                  Spendable ghost = c;
                  ghost.vout = 7;  // a funding payment has two outputs
                  return hex_of(signed_spend({ghost}, {{90'000, other_key().script}}));
                },
                "bad-txns-inputs-missingorspent"},
        Refusal{"OutputBelowDust",
                [](ChainTest&, const Spendable& c) {
                  // One satoshi under the 294 of P2WPKH; the fee, 1 707 sat, gives no other
                  // ground.
                  return hex_of(signed_spend({c}, {{293, other_key().script}, {98'000, c.owner->script}}));
                },
                "dust"},
        Refusal{"OutputsAboveInputs",
                [](ChainTest&, const Spendable& c) {
                  return hex_of(signed_spend({c}, {{100'001, other_key().script}}));
                },
                "bad-txns-in-belowout"},
        Refusal{"NegativeOutput",
                [](ChainTest&, const Spendable& c) {
                  // The sum, 89 999, is below the coin's value, so a check of the total alone
                  // would let this through.
                  return hex_of(signed_spend({c}, {{-1, other_key().script}, {90'000, other_key().script}}));
                },
                "bad-txns-vout-negative"},
        Refusal{"SameCoinTwiceInOneTransaction",
                [](ChainTest&, const Spendable& c) {
                  // Counted twice, the coin would hold 200 000 sat and cover the output, so the
                  // repeat has to be caught as such and not by the sums.
                  return hex_of(signed_spend({c, c}, {{150'000, other_key().script}}));
                },
                "bad-txns-inputs-duplicate"},
        Refusal{"CoinbaseLikeInput",
                [](ChainTest&, const Spendable& c) {
                  Transaction tx = signed_spend({c}, {{90'000, other_key().script}});
                  // A sole input with a null prevout makes the transaction a coinbase, whose
                  // script_sig must be 2 to 100 bytes long. Here it is empty, and this is reported
                  // although the signature no longer fits either.
                  tx.inputs[0].prevout.hash.fill(0);
                  tx.inputs[0].prevout.n = 0xFFFFFFFF;
                  return hex_of(tx);
                },
                "bad-cb-length"},
        Refusal{"NullPrevoutBesideAnotherInput",
                [](ChainTest& t, const Spendable& c) {
                  Spendable second = t.fund(t.bob, 50'000);
                  Transaction tx = signed_spend({c, second}, {{90'000, other_key().script}});
                  // With two inputs the transaction is no coinbase, so the null prevout is an
                  // error of its own.
                  tx.inputs[1].prevout.hash.fill(0);
                  tx.inputs[1].prevout.n = 0xFFFFFFFF;
                  return hex_of(tx);
                },
                "bad-txns-prevout-null"},
        Refusal{"OddHex", [](ChainTest&, const Spendable&) { return std::string("02000"); }, "TX decode failed"},
        Refusal{"NotHex", [](ChainTest&, const Spendable&) { return std::string("zz"); }, "TX decode failed"},
        Refusal{"Empty", [](ChainTest&, const Spendable&) { return std::string(); }, "TX decode failed"},
        Refusal{"Truncated",
                [](ChainTest&, const Spendable& c) {
                  std::string hex = hex_of(signed_spend({c}, {{90'000, other_key().script}}));
                  // Drops two digits, one whole byte: the text is still valid hex but the lock
                  // time at the end is cut short.
                  return hex.substr(0, hex.size() - 2);
                },
                "TX decode failed"},
        Refusal{"TrailingBytes",
                [](ChainTest&, const Spendable& c) {
                  // A full transaction with one byte left over; the decoder must use up all its
                  // input.
                  return hex_of(signed_spend({c}, {{90'000, other_key().script}})) + "00";
                },
                "TX decode failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChainTest, RefusesADoubleSpendPayingLessInTheMempoolAndAnyInABlock) {
  Spendable coin = fund(alice, 100'000);
  chain.submit(hex_of(signed_spend({coin}, {{90'000, bob.script}})));
  // Pays 5 000 sat where the first pays 10 000, so it cannot replace it.
  std::string again = hex_of(signed_spend({coin}, {{95'000, carol.script}}));
  try {
    chain.submit(again);
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    EXPECT_EQ(std::string(e.what()).rfind("insufficient fee, rejecting replacement", 0), 0u) << e.what();
  }
  // After the block there is no mempool conflict to outbid: the coin is spent for good and the
  // reason changes.
  chain.mine();
  try {
    chain.submit(again);
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    EXPECT_EQ(std::string(e.what()).rfind("bad-txns-inputs-missingorspent", 0), 0u) << e.what();
  }
}

TEST_F(ChainTest, RefusesTheSameTransactionTwice) {
  Spendable coin = fund(alice, 100'000);
  std::string hex = hex_of(signed_spend({coin}, {{90'000, bob.script}}));
  chain.submit(hex);
  EXPECT_THROW(chain.submit(hex), TxRejected);
}

TEST_F(ChainTest, RefusesToSpendAScriptItCannotCheck) {
  // A P2PKH coin: only witness spends of P2WPKH coins are checked here.
  Bytes p2pkh{0x76, 0xa9, 0x14};
  auto h = bitcoin::hash160(alice.pubkey);
  p2pkh.insert(p2pkh.end(), h.begin(), h.end());
  p2pkh.insert(p2pkh.end(), {0x88, 0xac});
  Spendable coin{chain.pay(p2pkh, 100'000, true), 0, 100'000, &alice};
  try {
    // signed_spend signs in the P2WPKH way whatever the coin's script. That does not matter here,
    // as the refusal is for the form of that script.
    chain.submit(hex_of(signed_spend({coin}, {{90'000, bob.script}})));
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    EXPECT_NE(std::string(e.what()).find("not P2WPKH"), std::string::npos) << e.what();
  }
}

TEST_F(ChainTest, SpendsAnUnconfirmedChainOfPayments) {
  Spendable coin = fund(alice, 100'000, false);
  Transaction first = signed_spend({coin}, {{90'000, bob.script}});
  chain.submit(hex_of(first));
  Spendable next{bitcoin::txid(first), 0, 90'000, &bob};
  chain.submit(hex_of(signed_spend({next}, {{80'000, carol.script}})));
  // The funding payment is itself an unconfirmed transaction, so it counts with the two spends.
  EXPECT_EQ(chain.mempool_size(), 3u);
  EXPECT_EQ(chain.mine().txids.size(), 3u);
}

TEST_F(ChainTest, FundingRefusesValuesBeyondWhatTheFaucetHolds) {
  EXPECT_THROW(chain.pay(alice.script, 0, true), std::invalid_argument);
  EXPECT_THROW(chain.pay(alice.script, services::MAX_MONEY + 1, true), std::invalid_argument);
  // Within the range of amounts, but more than the faucet's coins hold.
  EXPECT_THROW(chain.pay(alice.script, services::MAX_MONEY, true), std::invalid_argument);
  // A payment larger than any one faucet coin gathers several.
  const std::int64_t large = 1'000'000LL * 100'000'000LL;
  auto view = chain.tx(chain.pay(alice.script, large, true));
  ASSERT_TRUE(view);
  EXPECT_GT(view->tx.inputs.size(), 1u);
  EXPECT_EQ(view->tx.outputs[0].value, large);
}

TEST_F(ChainTest, FundingIsAnOrdinaryTransactionSpendableAtOnce) {
  std::string a = chain.pay(alice.script, 1'000, true), b = chain.pay(alice.script, 1'000, true);
  EXPECT_NE(a, b);
  auto view = chain.tx(a);
  ASSERT_TRUE(view);
  for (const auto& coin : view->prevouts) ASSERT_TRUE(coin.has_value());  // no coinbase look-alike
  EXPECT_GE(view->fee, bitcoin::vsize(view->tx));
  EXPECT_EQ(view->tx.outputs[0], (bitcoin::TxOut{1'000, alice.script}));
  ASSERT_EQ(view->tx.outputs.size(), 2u);
  EXPECT_EQ(view->prevouts[0]->script, view->tx.outputs[1].script);  // change back to the faucet

  // Unconfirmed funding is spendable at once, like any output.
  Spendable pending = fund(alice, 50'000, false);
  EXPECT_NO_THROW(chain.submit(hex_of(signed_spend({pending}, {{49'000, bob.script}}))));
}

TEST_F(ChainTest, ManyUnconfirmedFundingPaymentsInARow) {
  // Each spends a confirmed faucet coin while there are some, then the
  // shortest unconfirmed change chains: 60 in a row from 3 coins.
  Chain small(1'700'000'000, services::ChainLimits{200'000, 20'000, 3});
  std::set<std::string> ids;
  // Shared evenly, 60 payments over 3 coins make chains of 20, under the limit of 25 unconfirmed
  // transactions in a row.
  for (int i = 0; i < 60; ++i) ids.insert(small.pay(alice.script, 10'000 + i, false));
  EXPECT_EQ(ids.size(), 60u);
  EXPECT_EQ(small.mempool_size(), 60u);
  EXPECT_EQ(small.utxos(alice.script).size(), 60u);
  small.mine();
  for (int i = 0; i < 30; ++i) small.pay(alice.script, 1'000, false);
  EXPECT_EQ(small.mempool_size(), 30u);
}

TEST_F(ChainTest, BlockTimesIncrease) {
  std::int64_t last = chain.blocks().back().time;
  for (int i = 0; i < 5; ++i) {
    auto block = chain.mine();
    EXPECT_GT(block.time, last);
    last = block.time;
  }
}

TEST_F(ChainTest, AddressStatsCountConfirmedAndMempoolApart) {
  Spendable c1 = fund(alice, 100'000);
  fund(alice, 7'000, false);
  chain.submit(hex_of(signed_spend({c1}, {{50'000, bob.script}, {49'000, alice.script}})));
  auto [confirmed, pool] = chain.address_stats(alice.script);
  EXPECT_EQ(confirmed.tx_count, 1);
  EXPECT_EQ(confirmed.funded_txo_count, 1);
  EXPECT_EQ(confirmed.funded_txo_sum, 100'000);
  // c1 is spent only in the mempool, so the confirmed side still counts it as unspent.
  EXPECT_EQ(confirmed.spent_txo_count, 0);
  EXPECT_EQ(pool.tx_count, 2);
  EXPECT_EQ(pool.funded_txo_count, 2);
  // 7 000 of new funding and 49 000 of change. With 100 000 spent, the pool side nets -44 000 and
  // the address holds 56 000 in all.
  EXPECT_EQ(pool.funded_txo_sum, 56'000);
  EXPECT_EQ(pool.spent_txo_count, 1);
  EXPECT_EQ(pool.spent_txo_sum, 100'000);

  auto none = chain.address_stats(carol.script);
  EXPECT_EQ(none.first.tx_count + none.second.tx_count, 0);
}

TEST_F(ChainTest, UtxosLeaveOutCoinsSpentInTheMempool) {
  Spendable c1 = fund(alice, 100'000);
  Spendable c2 = fund(alice, 5'000, false);
  Transaction pay = signed_spend({c1}, {{50'000, bob.script}, {49'000, alice.script}});
  chain.submit(hex_of(pay));
  auto list = chain.utxos(alice.script);
  // c1 is confirmed but already spent by pay, so it is missing here, though no block holds that
  // spend yet.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].txid, c2.txid);
  EXPECT_FALSE(list[0].status.confirmed);
  EXPECT_EQ(list[1].txid, bitcoin::txid(pay));
  EXPECT_EQ(list[1].vout, 1u);
  EXPECT_EQ(list[1].value, 49'000);
}

TEST_F(ChainTest, AddressTxsPutTheMempoolFirstAndKeep25Confirmed) {
  std::vector<std::string> confirmed;
  for (int i = 0; i < 30; ++i) confirmed.push_back(chain.pay(alice.script, 1'000 + i, true));
  std::string p1 = chain.pay(alice.script, 600, false), p2 = chain.pay(alice.script, 700, false);
  auto list = chain.address_txs(alice.script);
  ASSERT_EQ(list.size(), 27u);
  EXPECT_EQ(list[0].txid, p2);
  EXPECT_EQ(list[1].txid, p1);
  // Newest first: k = 0 is payment 29 and k = 24 is payment 5, so payments 0 to 4 are left out.
  for (int k = 0; k < 25; ++k) EXPECT_EQ(list[2 + k].txid, confirmed[29 - k]) << k;

  // Within one block, the later transaction counts as newer.
  chain.mine();
  list = chain.address_txs(alice.script);
  EXPECT_EQ(list[0].txid, p2);
  EXPECT_EQ(list[1].txid, p1);
  EXPECT_TRUE(list[0].status.confirmed);
}

TEST_F(ChainTest, FullChainRefusesMore) {
  Chain small(1'700'000'000, services::ChainLimits{4, 2});  // the premine is one transaction
  small.pay(alice.script, 1'000, false);
  small.pay(alice.script, 1'000, false);
  // The mempool is full at two, while the chain holds only three transactions with the premine.
  EXPECT_THROW(small.pay(alice.script, 1'000, false), services::ChainFull);
  small.mine();
  small.pay(alice.script, 1'000, false);
  // Premine, two mined and one waiting make four. The mempool has room for one more, so this
  // refusal comes from the limit on the whole chain.
  EXPECT_THROW(small.pay(alice.script, 1'000, true), services::ChainFull);
}

}  // namespace
