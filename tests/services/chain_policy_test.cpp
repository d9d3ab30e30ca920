// The simulated chain's relay policy, one transaction per case, each built and
// signed here: fee floor, output forms and dust, versions, lock times and
// relative locks, replacement (with a descendant of the replaced one), chain
// limits. Refusals are checked against the nodes' wording.
#include <gtest/gtest.h>

#include <functional>

#include "chain_signing.h"
#include "services/chain.h"

namespace {

using namespace chain_signing;
using services::Chain;
using services::TxRejected;

Bytes script_of(std::initializer_list<std::uint8_t> head, std::size_t filler, std::initializer_list<std::uint8_t> tail = {}) {
  Bytes s(head);
  s.insert(s.end(), filler, 0xAB);
  s.insert(s.end(), tail);
  return s;
}

const Bytes kP2pkh = script_of({0x76, 0xa9, 0x14}, 20, {0x88, 0xac});
const Bytes kP2sh = script_of({0xa9, 0x14}, 20, {0x87});
const Bytes kP2wpkh = script_of({0x00, 0x14}, 20);
const Bytes kP2wsh = script_of({0x00, 0x20}, 32);
const Bytes kP2tr = script_of({0x51, 0x20}, 32);
const Bytes kV2Program40 = script_of({0x52, 0x28}, 40);
const Bytes kAnchor = {0x51, 0x02, 0x4e, 0x73};
const Bytes kData80 = script_of({0x6a, 0x4c, 0x50}, 80);  // 83 bytes in all
const Bytes kDataNotPush = {0x6a, 0xac};
const Bytes kBareOne = {0x51};
const Bytes kV0Program19 = script_of({0x00, 0x13}, 19);
const Bytes kV1Program41 = script_of({0x51, 0x29}, 41);

class PolicyTest : public ::testing::Test {
 public:
  // Alice holds a coin of the premine (height 1) for the relative time locks.
  PolicyTest() : chain(1'700'000'000, {}, {bitcoin::TxOut{1'000'000, Key(1).script}}) {}

  Spendable fund(const Key& k, std::int64_t value, bool confirmed = true) {
    return {chain.pay(k.script, value, confirmed), 0, value, &k};
  }
  Spendable premined() { return {chain.blocks()[1].txids.at(0), 0, 1'000'000, &alice}; }
  int tip() const { return chain.height(); }

  // tx with its last output set so that the fee is fee_of(vsize) (exact) or
  // at least that, signed. Signature lengths move the vsize by a byte, so the
  // fee and the vsize can chase each other; an exact fee then takes a
  // different (still unlocked) sequence for new signatures.
  static Transaction with_fee(Transaction tx, const std::vector<Spendable>& coins,
                              const std::function<std::int64_t(std::int64_t)>& fee_of, bool exact = false) {
    std::int64_t in = 0, others = 0;
    for (const auto& c : coins) in += c.value;
    for (std::size_t k = 0; k + 1 < tx.outputs.size(); ++k) others += tx.outputs[k].value;
    std::int64_t fee = fee_of(200);
    for (int round = 0; round < 40; ++round) {
      tx.outputs.back().value = in - others - fee;
      sign_all(tx, coins);
      const std::int64_t wanted = fee_of(bitcoin::vsize(tx));
      if (wanted == fee || (!exact && wanted < fee)) return tx;
      fee = wanted;
      if (exact && round % 4 == 3) tx.inputs[0].sequence ^= 0x3;  // 0xFFFFFFFD <-> 0xFFFFFFFE
    }
    ADD_FAILURE() << "the fee did not settle";
    return tx;
  }
  static Transaction at_fee(const std::vector<Spendable>& coins, std::vector<bitcoin::TxOut> outputs,
                            const std::function<std::int64_t(std::int64_t)>& fee_of, bool exact = false) {
    return with_fee(unsigned_spend(coins, outputs), coins, fee_of, exact);
  }

  Chain chain;
  Key alice{1}, bob{2}, carol{3};
};

// "" accepts; otherwise the reason must start with `reason`, in which
// {txid}, {vsize} and {vsize-1} stand for the transaction's own.
struct Case {
  const char* name;
  std::function<Transaction(PolicyTest&)> make;
  std::string reason;
};

std::string expand(std::string text, const Transaction& tx) {
  const std::int64_t v = bitcoin::vsize(tx);
  for (auto [key, value] : {std::pair<std::string, std::string>{"{txid}", bitcoin::txid(tx)},
                            {"{vsize-1}", std::to_string(v - 1)},
                            {"{vsize}", std::to_string(v)}})
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  return text;
}

void expect_outcome(Chain& chain, const Transaction& tx, const std::string& reason) {
  try {
    const std::string txid = chain.submit(hex_of(tx));
    EXPECT_TRUE(reason.empty()) << "accepted, expected " << reason;
    EXPECT_EQ(txid, bitcoin::txid(tx));
  } catch (const TxRejected& e) {
    const std::string wanted = expand(reason, tx);
    EXPECT_FALSE(wanted.empty()) << "refused: " << e.what();
    EXPECT_EQ(std::string(e.what()).rfind(wanted, 0), 0u) << e.what() << "\nexpected: " << wanted;
  }
}

// One payment from a confirmed coin of alice's to `script`, change at 10 sat/vB.
std::function<Transaction(PolicyTest&)> output(Bytes script, std::int64_t value) {
  return [script, value](PolicyTest& t) {
    Spendable c = t.fund(t.alice, 100'000);
    return PolicyTest::at_fee({c}, {{value, script}, {0, t.alice.script}}, [](std::int64_t v) { return 10 * v; });
  };
}

// A spend of a confirmed coin with the given version, lock time and sequence.
std::function<Transaction(PolicyTest&)> spend(std::int32_t version, std::function<std::uint32_t(PolicyTest&)> lock_time,
                                              std::uint32_t sequence, bool premined = false) {
  return [=](PolicyTest& t) {
    Spendable c = premined ? t.premined() : t.fund(t.alice, 100'000);
    Transaction tx = unsigned_spend({c}, {{0, t.bob.script}}, sequence);
    tx.version = version;
    tx.lock_time = lock_time(t);
    return PolicyTest::with_fee(tx, {c}, [](std::int64_t v) { return 2 * v; });
  };
}

// A spend of `coins` in the given version, paying 2 sat/vB, the rest to the
// last of `outputs`.
Transaction versioned(std::int32_t version, const std::vector<Spendable>& coins, std::vector<bitcoin::TxOut> outputs) {
  Transaction tx = unsigned_spend(coins, std::move(outputs));
  tx.version = version;
  return PolicyTest::with_fee(tx, coins, [](std::int64_t v) { return 2 * v; });
}

// A version 3 payment from a confirmed coin of alice's, sent: a parent for
// the version 3 cases.
Spendable truc_parent(PolicyTest& t) {
  Spendable c = t.fund(t.alice, 100'000);
  Transaction parent = versioned(3, {c}, {{0, t.alice.script}});
  t.chain.submit(hex_of(parent));
  return {bitcoin::txid(parent), 0, parent.outputs[0].value, &t.alice};
}

std::uint32_t no_lock(PolicyTest&) { return 0; }
std::uint32_t next_height(PolicyTest& t) { return static_cast<std::uint32_t>(t.tip() + 1); }
std::uint32_t this_height(PolicyTest& t) { return static_cast<std::uint32_t>(t.tip()); }
std::uint32_t median_time(PolicyTest& t) { return static_cast<std::uint32_t>(t.chain.median_time_past(t.tip())); }
std::uint32_t before_median_time(PolicyTest& t) { return median_time(t) - 1; }

constexpr std::uint32_t kRbf = 0xFFFFFFFD, kFinal = 0xFFFFFFFF, kTime = 1u << 22, kDisable = 1u << 31;

class PolicyCaseTest : public PolicyTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PolicyCaseTest, AcceptsOrRefusesAsANode) {
  const Transaction tx = GetParam().make(*this);
  expect_outcome(chain, tx, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Single, PolicyCaseTest,
    ::testing::Values(
        // The minimum relay fee: 1 sat/vB on the vsize, rounded up.
        Case{"PaysExactlyTheMinimumRelayFee",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee({c}, {{0, t.bob.script}}, [](std::int64_t v) { return v; }, true);
             },
             ""},
        Case{"PaysOneSatoshiLess",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee({c}, {{0, t.bob.script}}, [](std::int64_t v) { return v - 1; }, true);
             },
             "min relay fee not met, {vsize-1} < {vsize}"},
        Case{"PaysNoFee",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee({c}, {{0, t.bob.script}}, [](std::int64_t) { return 0; });
             },
             "min relay fee not met, 0 < {vsize}"},
        // Standard output forms, each at its dust threshold and one below.
        Case{"P2pkhAtDust", output(kP2pkh, 546), ""},
        Case{"P2pkhBelowDust", output(kP2pkh, 545), "dust"},
        Case{"P2shAtDust", output(kP2sh, 540), ""},
        Case{"P2shBelowDust", output(kP2sh, 539), "dust"},
        Case{"P2wpkhAtDust", output(kP2wpkh, 294), ""},
        Case{"P2wpkhBelowDust", output(kP2wpkh, 293), "dust"},
        Case{"P2wshAtDust", output(kP2wsh, 330), ""},
        Case{"P2wshBelowDust", output(kP2wsh, 329), "dust"},
        Case{"P2trAtDust", output(kP2tr, 330), ""},
        Case{"P2trBelowDust", output(kP2tr, 329), "dust"},
        Case{"WitnessVersion2With40Bytes", output(kV2Program40, 354), ""},
        Case{"AnchorAtDust", output(kAnchor, 240), ""},
        Case{"DataOutputOf83BytesAndNoValue", output(kData80, 0), ""},
        Case{"DataOutputWithAnOperation", output(kDataNotPush, 0), "scriptpubkey"},
        Case{"BareOne", output(kBareOne, 1'000), "scriptpubkey"},
        Case{"Version0ProgramOf19Bytes", output(kV0Program19, 1'000), "scriptpubkey"},
        Case{"Version1ProgramOf41Bytes", output(kV1Program41, 1'000), "scriptpubkey"},
        Case{"TwoDustOutputs",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee({c}, {{100, kP2tr}, {100, kP2wpkh}, {0, t.alice.script}},
                                         [](std::int64_t v) { return 2 * v; });
             },
             "dust"},
        // Versions.
        Case{"Version1", spend(1, no_lock, kRbf), ""},
        Case{"Version2", spend(2, no_lock, kRbf), ""},
        Case{"Version3", spend(3, no_lock, kRbf), ""},
        Case{"Version0", spend(0, no_lock, kRbf), "version"},
        Case{"Version4", spend(4, no_lock, kRbf), "version"},
        // Version 3 (TRUC): one unconfirmed parent, small children, no mixing.
        Case{"Version3ChildOfVersion3",
             [](PolicyTest& t) { return versioned(3, {truc_parent(t)}, {{0, t.bob.script}}); }, ""},
        Case{"Version2ChildOfVersion3",
             [](PolicyTest& t) { return versioned(2, {truc_parent(t)}, {{0, t.bob.script}}); },
             "TRUC-violation, non-version=3 tx {txid} (wtxid="},
        Case{"Version3ChildOfUnconfirmedVersion2",
             [](PolicyTest& t) { return versioned(3, {t.fund(t.alice, 100'000, false)}, {{0, t.bob.script}}); },
             "TRUC-violation, version=3 tx {txid} (wtxid="},
        Case{"Version3ChildOver1000vB",
             [](PolicyTest& t) {
               std::vector<bitcoin::TxOut> outs(35, bitcoin::TxOut{1'000, t.bob.script});
               return versioned(3, {truc_parent(t)}, outs);
             },
             "TRUC-violation, version=3 child tx {txid} (wtxid="},
        Case{"Version3Over10000vB",
             [](PolicyTest& t) {
               std::vector<bitcoin::TxOut> outs(330, bitcoin::TxOut{1'000, t.bob.script});
               return versioned(3, {t.premined()}, outs);
             },
             "TRUC-violation, version=3 tx {txid} (wtxid="},
        // Absolute lock times against the next block's height and the tip's
        // median time past.
        Case{"LockedToThisHeight", spend(2, this_height, kRbf), ""},
        Case{"LockedToTheNextHeight", spend(2, next_height, kRbf), "non-final"},
        Case{"LockedToTheNextHeightButAllInputsFinal", spend(2, next_height, kFinal), ""},
        Case{"LockedToJustBeforeTheMedianTime", spend(2, before_median_time, kRbf), ""},
        Case{"LockedToTheMedianTime", spend(2, median_time, kRbf), "non-final"},
        // Relative locks (BIP-68): a coin mined in the tip block is one deep.
        Case{"OneBlockRelativeLockOnACoinOneDeep", spend(2, no_lock, 1), ""},
        Case{"TwoBlockRelativeLockOnACoinOneDeep", spend(2, no_lock, 2), "non-BIP68-final"},
        Case{"TwoBlockRelativeLockInVersion1", spend(1, no_lock, 2), ""},
        Case{"TwoBlockRelativeLockDisabled", spend(2, no_lock, kDisable | 2), ""},
        Case{"ShortTimeLockOnAnOldCoin", spend(2, no_lock, kTime | 1, true), ""},
        Case{"LongestTimeLockOnAnOldCoin", spend(2, no_lock, kTime | 0xFFFF, true), "non-BIP68-final"},
        Case{"HeightLockOnAnUnconfirmedCoin",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000, false);
               Transaction tx = unsigned_spend({c}, {{0, t.bob.script}}, 1);
               return PolicyTest::with_fee(tx, {c}, [](std::int64_t v) { return 2 * v; });
             },
             "non-BIP68-final"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replacement: A spends alice's coin to bob (2 000 sat fee), D spends A's
// output to carol (1 000 sat fee). Each case sends a transaction that
// conflicts with A or D.
class ReplacementTest : public PolicyTest, public ::testing::WithParamInterface<Case> {
 public:
  ReplacementTest() {
    coin = fund(alice, 100'000);
    spare = fund(alice, 50'000);
    a = signed_spend({coin}, {{98'000, bob.script}});
    chain.submit(hex_of(a));
    bob_coin = {bitcoin::txid(a), 0, 98'000, &bob};
    d = signed_spend({bob_coin}, {{97'000, carol.script}});
    chain.submit(hex_of(d));
  }
  Spendable coin, spare, bob_coin;
  Transaction a, d;
};

// Pays everything it evicts plus `extra` for its own relay.
std::function<std::int64_t(std::int64_t)> evicts_a_and_d(std::int64_t extra) {
  return [extra](std::int64_t v) { return 3'000 + v + extra; };
}

TEST_P(ReplacementTest, AcceptsOrRefusesAsANode) {
  const Transaction r = GetParam().make(*this);
  expect_outcome(chain, r, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementTest,
    ::testing::Values(
        Case{"PaysForAllItEvictsAndItself",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               return PolicyTest::at_fee({t.coin}, {{0, t.carol.script}}, evicts_a_and_d(0));
             },
             ""},
        Case{"OneSatoshiShortOfItsOwnRelay",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               return PolicyTest::at_fee({t.coin}, {{0, t.carol.script}}, evicts_a_and_d(-1), true);
             },
             "insufficient fee, rejecting replacement {txid}, not enough additional fees to relay; "},
        Case{"PaysMoreThanTheConflictButLessThanItAndItsDescendant",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               return PolicyTest::at_fee({t.coin}, {{0, t.carol.script}}, [](std::int64_t) { return 2'500; });
             },
             "insufficient fee, rejecting replacement {txid}, less fees than conflicting txs; 0.000025 < 0.00003"},
        Case{"PaysEnoughButAtALowerRate",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               // Twelve outputs: over 3 000 sat, but under A's 18 sat/vB.
               std::vector<bitcoin::TxOut> outs(12, bitcoin::TxOut{5'000, t.carol.script});
               return PolicyTest::at_fee({t.coin}, outs, evicts_a_and_d(0));
             },
             "insufficient fee, rejecting replacement {txid}; new feerate 0.0000"},
        Case{"AddsAConfirmedInput",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               return PolicyTest::at_fee({t.coin, t.spare}, {{0, t.carol.script}}, evicts_a_and_d(2'000));
             },
             ""},
        Case{"AddsAnUnconfirmedInput",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               Spendable pending = t.fund(t.alice, 40'000, false);
               return PolicyTest::at_fee({t.coin, pending}, {{0, t.carol.script}}, evicts_a_and_d(2'000));
             },
             "replacement-adds-unconfirmed, replacement {txid} adds unconfirmed input, idx 1"},
        Case{"SpendsTheTransactionItReplaces",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               Spendable carols{bitcoin::txid(t.d), 0, 97'000, &t.carol};
               return PolicyTest::at_fee({t.bob_coin, carols}, {{0, t.carol.script}},
                                         [](std::int64_t v) { return 5'000 + v; });
             },
             "bad-txns-spends-conflicting-tx, {txid} spends conflicting transaction "},
        Case{"ReplacesTheDescendantAlone",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               return PolicyTest::at_fee({t.bob_coin}, {{0, t.alice.script}},
                                         [](std::int64_t v) { return 1'000 + 2 * v; });
             },
             ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplacementTest, EvictedTransactionsLeaveEveryView) {
  const Transaction r = at_fee({coin}, {{0, carol.script}}, evicts_a_and_d(0));
  chain.submit(hex_of(r));
  EXPECT_FALSE(chain.tx(bitcoin::txid(a)));
  EXPECT_FALSE(chain.tx(bitcoin::txid(d)));
  EXPECT_FALSE(chain.raw_tx(bitcoin::txid(d)));
  EXPECT_EQ(chain.mempool_size(), 1u);
  EXPECT_TRUE(chain.utxos(bob.script).empty());
  auto [bob_chain, bob_pool] = chain.address_stats(bob.script);
  EXPECT_EQ(bob_chain.tx_count + bob_pool.tx_count, 0);
  auto carol_txs = chain.address_txs(carol.script);
  ASSERT_EQ(carol_txs.size(), 1u);
  EXPECT_EQ(carol_txs[0].txid, bitcoin::txid(r));
  // Alice's coin is spent by the replacement alone; the block holds it only.
  for (const auto& u : chain.utxos(alice.script)) EXPECT_NE(u.txid, coin.txid);
  EXPECT_EQ(chain.mine().txids, std::vector<std::string>{bitcoin::txid(r)});
  // The evicted payment is now a spend of a spent coin.
  try {
    chain.submit(hex_of(a));
    FAIL() << "accepted";
  } catch (const TxRejected& e) {
    EXPECT_STREQ(e.what(), "bad-txns-inputs-missingorspent");
  }
}

TEST_F(PolicyTest, ASecondVersion3ChildReplacesTheFirstUnderTheReplacementRules) {
  Spendable c = fund(alice, 100'000);
  const Transaction parent = versioned(3, {c}, {{40'000, alice.script}, {0, alice.script}});
  chain.submit(hex_of(parent));
  const Spendable out0{bitcoin::txid(parent), 0, 40'000, &alice};
  const Spendable out1{bitcoin::txid(parent), 1, parent.outputs[1].value, &alice};
  const Transaction first = versioned(3, {out0}, {{0, bob.script}});
  chain.submit(hex_of(first));

  Transaction cheap = unsigned_spend({out1}, {{0, carol.script}});
  cheap.version = 3;
  cheap = with_fee(cheap, {out1}, [](std::int64_t v) { return 2 * v + 10; });
  expect_outcome(chain, cheap, "insufficient fee, rejecting replacement {txid}");

  Transaction second = unsigned_spend({out1}, {{0, carol.script}});
  second.version = 3;
  second = with_fee(second, {out1}, [](std::int64_t v) { return 3 * v + 1'000; });
  expect_outcome(chain, second, "");
  EXPECT_FALSE(chain.tx(bitcoin::txid(first)));
  EXPECT_TRUE(chain.tx(bitcoin::txid(parent)));
}

TEST_F(PolicyTest, AReplacementEvictsAtMost100Transactions) {
  // 101 coins, each spent by a transaction of its own in the mempool.
  std::vector<Spendable> coins;
  Chain many(1'700'000'000, {}, std::vector<bitcoin::TxOut>(101, bitcoin::TxOut{10'000, alice.script}));
  const std::string premine = many.blocks()[1].txids.at(0);
  for (std::uint32_t n = 0; n < 101; ++n) {
    coins.push_back({premine, n, 10'000, &alice});
    many.submit(hex_of(signed_spend({coins.back()}, {{9'000, bob.script}})));
  }
  const auto pays_all = [](std::int64_t v) { return 101 * 1'000 + 2 * v; };
  const Transaction all = at_fee(coins, {{0, carol.script}}, pays_all);
  expect_outcome(many, all, "too many potential replacements, rejecting replacement {txid}; too many potential "
                            "replacements (101 > 100)");
  coins.pop_back();
  const Transaction hundred = at_fee(coins, {{0, carol.script}}, pays_all);
  expect_outcome(many, hundred, "");
  EXPECT_EQ(many.mempool_size(), 2u);
}

TEST_F(PolicyTest, ChainsOfUnconfirmedTransactionsStopAt25) {
  // The funding payment and 24 spends after it make 25; a 26th is refused.
  Spendable c = fund(alice, 1'000'000, false);
  for (int k = 1; k < 25; ++k) {
    Transaction next = signed_spend({c}, {{c.value - 1'000, alice.script}});
    chain.submit(hex_of(next));
    c = {bitcoin::txid(next), 0, c.value - 1'000, &alice};
  }
  expect_outcome(chain, signed_spend({c}, {{c.value - 1'000, alice.script}}),
                 "too-long-mempool-chain, too many unconfirmed ancestors [limit: 25]");

  // A parent with 24 children has 25 in its family; a 25th child is refused.
  Spendable root = fund(bob, 1'000'000);
  const Transaction parent = signed_spend({root}, std::vector<bitcoin::TxOut>(25, bitcoin::TxOut{30'000, bob.script}));
  chain.submit(hex_of(parent));
  for (std::uint32_t n = 0; n < 24; ++n)
    chain.submit(hex_of(signed_spend({{bitcoin::txid(parent), n, 30'000, &bob}}, {{29'000, carol.script}})));
  expect_outcome(chain, signed_spend({{bitcoin::txid(parent), 24, 30'000, &bob}}, {{29'000, carol.script}}),
                 "too-long-mempool-chain, too many descendants for tx " + bitcoin::txid(parent) + " [limit: 25]");
  chain.mine();
  expect_outcome(chain, signed_spend({{bitcoin::txid(parent), 24, 30'000, &bob}}, {{29'000, carol.script}}), "");
}

TEST_F(PolicyTest, FundingBelowDustIsRefusedLikeAnyPayment) {
  EXPECT_THROW(chain.pay(kP2pkh, 545, true), TxRejected);
  EXPECT_THROW(chain.pay(kP2wpkh, 293, false), TxRejected);
  EXPECT_NO_THROW(chain.pay(kP2wpkh, 294, false));
}

}  // namespace
