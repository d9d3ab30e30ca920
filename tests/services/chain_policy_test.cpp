// The simulated chain's relay policy for a transaction on its own, one
// transaction per case, each built and signed here: fee floor, output forms
// and dust, versions (with the version 3 rules), lock times and relative
// locks. Refusals are checked against the nodes' wording.
#include <gtest/gtest.h>

#include <functional>

#include "chain_policy_fixture.h"

namespace {

using namespace chain_policy_fixture;

// Joins head, filler bytes of 0xAB and tail; the filler stands where a hash, key or data would be.
// Nothing here spends these outputs, so only their form and length count. kP2pkh, for one, is 3 +
// 20 + 2 = 25 bytes.
Bytes script_of(std::initializer_list<std::uint8_t> head, std::size_t filler,
                std::initializer_list<std::uint8_t> tail = {}) {
  Bytes s(head);
  s.insert(s.end(), filler, 0xAB);
  s.insert(s.end(), tail);
  return s;
}

// The dust threshold is 3 sat/vB on the output plus the input that would spend it. For P2PKH the
// output is 8 + 1 + 25 = 34 bytes and the input 148, so 182 * 3 = 546.
const Bytes kP2pkh = script_of({0x76, 0xa9, 0x14}, 20, {0x88, 0xac});
const Bytes kP2sh = script_of({0xa9, 0x14}, 20, {0x87});
// A witness spend counts as 67 vB, not 148: (8 + 1 + 22 + 67) * 3 = 294. The 34-byte scripts of
// P2WSH and P2TR give 110 * 3 = 330 by the same sum.
const Bytes kP2wpkh = script_of({0x00, 0x14}, 20);
const Bytes kP2wsh = script_of({0x00, 0x20}, 32);
const Bytes kP2tr = script_of({0x51, 0x20}, 32);
// OP_2 and a push of 40 bytes, the longest witness program BIP-141 allows. Its threshold is (8 + 1
// + 42 + 67) * 3 = 354.
const Bytes kV2Program40 = script_of({0x52, 0x28}, 40);
const Bytes kAnchor = {0x51, 0x02, 0x4e, 0x73};
const Bytes kData80 = script_of({0x6a, 0x4c, 0x50}, 80);  // 83 bytes in all
// OP_RETURN followed by OP_CHECKSIG. A data output may carry only pushes after OP_RETURN, so this
// matches no standard form.
const Bytes kDataNotPush = {0x6a, 0xac};
const Bytes kBareOne = {0x51};
const Bytes kV0Program19 = script_of({0x00, 0x13}, 19);
// One byte over the 40-byte limit, so this is no witness program at all.
const Bytes kV1Program41 = script_of({0x51, 0x29}, 41);
// One payment from a confirmed coin of alice's to `script`, change at 10 sat/vB.
std::function<Transaction(PolicyTest&)> output(Bytes script, std::int64_t value) {
  // Captured by value, since the case outlives this call and runs later. The fee is ten times the
  // 1 sat/vB floor, which leaves the output itself as the only ground for a refusal.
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
    // Asked for only after the funding above: a confirmed payment mines a block, so the tip's
    // height and median time are those the chain will check against. Version and lock time must
    // both be in place before with_fee, because the BIP-143 digest covers them.
    tx.lock_time = lock_time(t);
    return PolicyTest::with_fee(tx, {c}, [](std::int64_t v) { return 2 * v; });
  };
}

// A version 3 payment from a confirmed coin of alice's, sent: a parent for
// the version 3 cases.
Spendable truc_parent(PolicyTest& t) {
  Spendable c = t.fund(t.alice, 100'000);
  Transaction parent = versioned(3, {c}, {{0, t.alice.script}});
  t.chain.submit(hex_of(parent));
  // The parent stays unconfirmed, since the limits on a version 3 parent and child hold only in
  // the mempool. Its value is read back from the finished output because the child's signature
  // commits to the exact amount.
  return {bitcoin::txid(parent), 0, parent.outputs[0].value, &t.alice};
}

std::uint32_t no_lock(PolicyTest&) { return 0; }
// A lock by height passes when it is below the height of the next block. With the tip at 200, a
// lock of 200 passes for block 201 and a lock of 201 does not.
std::uint32_t next_height(PolicyTest& t) { return static_cast<std::uint32_t>(t.tip() + 1); }
std::uint32_t this_height(PolicyTest& t) { return static_cast<std::uint32_t>(t.tip()); }
std::uint32_t median_time(PolicyTest& t) { return static_cast<std::uint32_t>(t.chain.median_time_past(t.tip())); }
std::uint32_t before_median_time(PolicyTest& t) { return median_time(t) - 1; }

// kRbf leaves the lock time in force and, having bit 31 set, asks for no relative lock. When every
// input is kFinal the lock time is ignored. kTime makes the low 16 bits count units of 512
// seconds: 1 is 512 s and 0xFFFF is 33 553 920 s, about 388 days.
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
               return PolicyTest::at_fee(
                   {c}, {{0, t.bob.script}}, [](std::int64_t v) { return v; }, true);
             },
             ""},
        Case{"PaysOneSatoshiLess",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee(
                   {c}, {{0, t.bob.script}}, [](std::int64_t v) { return v - 1; }, true);
             },
             "min relay fee not met, {vsize-1} < {vsize}"},
        Case{"PaysNoFee",
             [](PolicyTest& t) {
               Spendable c = t.fund(t.alice, 100'000);
               return PolicyTest::at_fee({c}, {{0, t.bob.script}}, [](std::int64_t) { return 0; });
             },
             "min relay fee not met, 0 < {vsize}"},
        // Standard output forms, each at its dust threshold and one below.
        Case{"P2pkhAtDust", output(kP2pkh, 546), ""}, Case{"P2pkhBelowDust", output(kP2pkh, 545), "dust"},
        Case{"P2shAtDust", output(kP2sh, 540), ""}, Case{"P2shBelowDust", output(kP2sh, 539), "dust"},
        Case{"P2wpkhAtDust", output(kP2wpkh, 294), ""}, Case{"P2wpkhBelowDust", output(kP2wpkh, 293), "dust"},
        Case{"P2wshAtDust", output(kP2wsh, 330), ""}, Case{"P2wshBelowDust", output(kP2wsh, 329), "dust"},
        Case{"P2trAtDust", output(kP2tr, 330), ""}, Case{"P2trBelowDust", output(kP2tr, 329), "dust"},
        Case{"WitnessVersion2With40Bytes", output(kV2Program40, 354), ""},
        Case{"AnchorAtDust", output(kAnchor, 240), ""}, Case{"DataOutputOf83BytesAndNoValue", output(kData80, 0), ""},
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
        Case{"Version1", spend(1, no_lock, kRbf), ""}, Case{"Version2", spend(2, no_lock, kRbf), ""},
        Case{"Version3", spend(3, no_lock, kRbf), ""}, Case{"Version0", spend(0, no_lock, kRbf), "version"},
        Case{"Version4", spend(4, no_lock, kRbf), "version"},
        // Version 3 (TRUC): one unconfirmed parent, small children, no mixing.
        Case{"Version3ChildOfVersion3",
             [](PolicyTest& t) {
               return versioned(3, {truc_parent(t)}, {{0, t.bob.script}});
             },
             ""},
        Case{"Version2ChildOfVersion3",
             [](PolicyTest& t) {
               return versioned(2, {truc_parent(t)}, {{0, t.bob.script}});
             },
             "TRUC-violation, non-version=3 tx {txid} (wtxid="},
        Case{"Version3ChildOfUnconfirmedVersion2",
             [](PolicyTest& t) {
               return versioned(3, {t.fund(t.alice, 100'000, false)}, {{0, t.bob.script}});
             },
             "TRUC-violation, version=3 tx {txid} (wtxid="},
        Case{"Version3ChildOver1000vB",
             [](PolicyTest& t) {
               // 35 P2WPKH outputs of 31 bytes come to 1 085 vB before any input, past the 1 000
               // vB allowed to a child with an unconfirmed version 3 parent.
               std::vector<bitcoin::TxOut> outs(35, bitcoin::TxOut{1'000, t.bob.script});
               return versioned(3, {truc_parent(t)}, outs);
             },
             "TRUC-violation, version=3 child tx {txid} (wtxid="},
        Case{"Version3Over10000vB",
             [](PolicyTest& t) {
               // 330 * 31 = 10 230 vB of outputs, past the 10 000 vB that holds for any version 3
               // transaction. They pay 330 000 sat, more than the usual 100 000 sat coin holds,
               // hence the premined one.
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
               // An unconfirmed coin is counted as if mined in the next block, so it has no depth
               // there and even a one-block lock is not yet met.
               Spendable c = t.fund(t.alice, 100'000, false);
               Transaction tx = unsigned_spend({c}, {{0, t.bob.script}}, 1);
               return PolicyTest::with_fee(tx, {c}, [](std::int64_t v) { return 2 * v; });
             },
             "non-BIP68-final"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolicyTest, FundingBelowDustIsRefusedLikeAnyPayment) {
  EXPECT_THROW(chain.pay(kP2pkh, 545, true), TxRejected);
  EXPECT_THROW(chain.pay(kP2wpkh, 293, false), TxRejected);
  EXPECT_NO_THROW(chain.pay(kP2wpkh, 294, false));
}

}  // namespace
