// The simulated chain's replacement rules (with a descendant of the replaced
// transaction, and version 3 siblings) and its limits on chains of
// unconfirmed transactions, each transaction built and signed here.
#include "chain_policy_fixture.h"

namespace {

using namespace chain_policy_fixture;

// Replacement: A spends alice's coin to bob (2 000 sat fee), D spends A's
// output to carol (1 000 sat fee). Each case sends a transaction that
// conflicts with A or D.
class ReplacementTest : public PolicyTest, public ::testing::WithParamInterface<Case> {
 public:
  // D spends an output of A, so A goes in first. A case that conflicts with A therefore evicts
  // both, 2 000 + 1 000 = 3 000 sat of fees, while one that conflicts with D evicts D alone.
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
  // A replacement must pay the fees it evicts and 1 sat/vB for its own size. One input and one
  // output make 110 vB, so extra 0 gives 3 110 sat, just enough, and extra -1 gives 3 109.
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
               // The cast holds because this suite's test passes itself, a ReplacementTest, to
               // make. These cases must not be handed to a suite with another fixture.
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
               // More than A's own 2 000 sat but less than the 3 000 sat of A and D together,
               // which shows that the descendant's fee counts too.
               return PolicyTest::at_fee({t.coin}, {{0, t.carol.script}}, [](std::int64_t) { return 2'500; });
             },
             "insufficient fee, rejecting replacement {txid}, less fees than conflicting txs; 0.000025 < 0.00003"},
        Case{"PaysEnoughButAtALowerRate",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               // Twelve outputs: over 3 000 sat, but under A's 18 sat/vB.
               std::vector<bitcoin::TxOut> outs(12, bitcoin::TxOut{5'000, t.carol.script});
               // About 450 vB paying some 3 450 sat, under 8 sat/vB. The total fee is high enough,
               // so the refusal rests on the rate alone.
               return PolicyTest::at_fee({t.coin}, outs, evicts_a_and_d(0));
             },
             "insufficient fee, rejecting replacement {txid}; new feerate 0.0000"},
        Case{"AddsAConfirmedInput",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               // With a second input the size is about 178 vB. 3 178 sat would be 17.9 sat/vB,
               // under A's 18.2, so 2 000 sat more keep the rate from failing the case.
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
               // D's output, which exists only while D does. Spending bob's coin beside it
               // conflicts with D, so the transaction would evict its own parent.
               Spendable carols{bitcoin::txid(t.d), 0, 97'000, &t.carol};
               return PolicyTest::at_fee({t.bob_coin, carols}, {{0, t.carol.script}},
                                         [](std::int64_t v) { return 5'000 + v; });
             },
             "bad-txns-spends-conflicting-tx, {txid} spends conflicting transaction "},
        Case{"ReplacesTheDescendantAlone",
             [](PolicyTest& p) {
               auto& t = static_cast<ReplacementTest&>(p);
               // A stays, and only D's 1 000 sat must be covered. The input comes from an
               // unconfirmed transaction, but D already spent it, so it does not count as a new
               // unconfirmed input.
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
    // Once the replacement is mined the coin is spent in a block, so there is nothing left to
    // outbid and the answer is no longer about fees.
    EXPECT_STREQ(e.what(), "bad-txns-inputs-missingorspent");
  }
}

TEST_F(PolicyTest, ASecondVersion3ChildReplacesTheFirstUnderTheReplacementRules) {
  Spendable c = fund(alice, 100'000);
  // Two outputs, so that the children share no input. They still conflict because a version 3
  // parent may have only one unconfirmed child, and a second one has to evict the first.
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
  // Only the sibling is evicted; the parent that both children spend from must stay.
  EXPECT_TRUE(chain.tx(bitcoin::txid(parent)));
}

TEST_F(PolicyTest, AReplacementEvictsAtMost100Transactions) {
  // 101 coins, each spent by a transaction of its own in the mempool.
  std::vector<Spendable> coins;
  // A chain of its own, whose 101 confirmed coins let 101 unrelated transactions wait in the
  // mempool, each with a fee of 1 000 sat.
  Chain many(1'700'000'000, {}, std::vector<bitcoin::TxOut>(101, bitcoin::TxOut{10'000, alice.script}));
  const std::string premine = many.blocks()[1].txids.at(0);
  for (std::uint32_t n = 0; n < 101; ++n) {
    coins.push_back({premine, n, 10'000, &alice});
    many.submit(hex_of(signed_spend({coins.back()}, {{9'000, bob.script}})));
  }
  // Covers all 101 evicted fees at over 16 sat/vB against about 9 for each of them, so the count
  // is the only ground for refusal.
  const auto pays_all = [](std::int64_t v) { return 101 * 1'000 + 2 * v; };
  const Transaction all = at_fee(coins, {{0, carol.script}}, pays_all);
  expect_outcome(many, all,
                 "too many potential replacements, rejecting replacement {txid}; too many potential "
                 "replacements (101 > 100)");
  coins.pop_back();
  const Transaction hundred = at_fee(coins, {{0, carol.script}}, pays_all);
  expect_outcome(many, hundred, "");
  // The spend of the coin taken out of the list is still there beside the replacement.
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
  // The count includes the transaction itself: 25 ancestors and this one make 26.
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
  // The same spend passes now: its parent is in a block, and mined transactions do not count
  // towards the limit.
  expect_outcome(chain, signed_spend({{bitcoin::txid(parent), 24, 30'000, &bob}}, {{29'000, carol.script}}), "");
}

}  // namespace
