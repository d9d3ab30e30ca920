// A payment the wallet replaced (sped up or cancelled) is marked so in this
// computer's record, and is never replaced again, whatever the services
// show: only the newest of a family of replacements may be. The chain is a
// small world of real transactions served from memory; the services lie by
// leaving a replacement out.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/session_fixture.h"
#include "wallet_core/small_world.h"

namespace wallet {
namespace {

using namespace session_test;
using ::testing::HasSubstr;

// The reference wallet over a world where it holds 1 000 000 sat confirmed
// at receive 0.
class ReplacedTest : public ::testing::Test {
 protected:
  ReplacedTest() {
    world.add(FUND_A, true);
    show();
    session.open(secret_of(ABANDON));
    show();
  }

  // The services learn the world as it is now, and a refresh applies it.
  void show() {
    world.publish(*services, reference());
    if (session.is_open()) session.apply((*session.refresh_task())());
  }

  // A payment to OUTSIDE through the whole road; the world then has it,
  // unconfirmed.
  Txid pay() {
    std::optional<PaymentPlan> plan = session.plan_payment({OUTSIDE, "0.002", false, "2"});
    const Payment p = *session.sign_payment((*session.check_task(*plan))());
    const Txid id = session.sent(session.send_task(p)()).txid;
    world.add(bitcoin::parse(bitcoin::from_hex(p.tx.hex)), false);
    show();
    return id;
  }

  // txid as the stuck-payment reading makes it from the world's bytes, as
  // the window's task would, had it been offered.
  StuckPayment read(const Txid& txid) {
    return read_stuck_payment(txid, *session.state(), [this](const std::string& id) {
      return std::make_shared<const bitcoin::Transaction>(services->prev_tx(id));
    });
  }

  // The replacement of s signed and broadcast; its id. The world learns it
  // only when `shown`.
  Txid replace(const StuckPayment& s, BumpKind kind, double rate, bool shown) {
    std::optional<ReplacementCheckTask> check = session.plan_replacement(s, kind, rate);
    const std::optional<Bump> b = session.sign_replacement((*check)());
    const Txid id = session.sent(session.send_task(b->payment)()).txid;
    if (shown) world.add(bitcoin::parse(bitcoin::from_hex(b->payment.tx.hex)), false);
    show();
    return id;
  }

  // The refusal a replacement of s ends in, or "" when it was planned.
  std::string refusal(const StuckPayment& s, BumpKind kind) {
    try {
      session.plan_replacement(s, kind, 30);
      return "";
    } catch (const ValueError& e) {
      return e.what();
    }
  }

  TempHome home;
  std::shared_ptr<MemoryServices> services = std::make_shared<MemoryServices>();
  Session session{services};
  World world;
};

TEST_F(ReplacedTest, ACancelledPaymentTheServiceHidesCannotBeSpedUp) {
  const Txid paid = pay();
  ASSERT_TRUE(session.can_replace(paid));
  const StuckPayment original = (*session.stuck_task(paid))();
  // A speed-up is planned and its coins checked, but not signed yet.
  const CheckedReplacement planned = (*session.plan_replacement(original, BumpKind::speed_up, 10))();
  // Meanwhile cancelled; the services never show the cancellation and keep
  // listing the payment as waiting.
  const Txid cancel = replace(original, BumpKind::cancel, 20, false);
  ASSERT_TRUE(std::any_of(session.state()->txs.begin(), session.state()->txs.end(),
                          [&](const HistoryEntry& h) { return h.txid == paid && !h.confirmed; }));

  // Marked in the record, on disk as well as in memory.
  EXPECT_EQ(session.record().find(paid)->replaced_by, cancel);
  EXPECT_EQ(session.record().find(cancel)->replaced_by, std::nullopt);
  EXPECT_EQ(load_payments(SealKey(reference(), PAYMENTS_PURPOSE)).find(paid)->replaced_by, cancel);

  // Not offered, and refused all the same when asked: a speed-up would pay
  // the merchant after all.
  EXPECT_FALSE(session.can_replace(paid));
  EXPECT_EQ(session.replaced_by(paid), cancel);
  EXPECT_FALSE(session.stuck_task(paid).has_value());
  const std::size_t sent = services->broadcasts().size();
  for (BumpKind kind : {BumpKind::speed_up, BumpKind::cancel}) {
    const std::string why = refusal(read(paid), kind);
    EXPECT_THAT(why, HasSubstr("El pago " + cancel.hex() + ", hecho en este equipo"));
    EXPECT_THAT(why, HasSubstr("no se puede volver a sustituir"));
    EXPECT_THAT(why, HasSubstr("No se ha firmado nada"));
  }
  // The speed-up planned before the cancellation went out is refused when
  // it comes to be signed.
  try {
    session.sign_replacement(planned);
    ADD_FAILURE() << "signed";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no se puede volver a sustituir"));
  }
  EXPECT_EQ(services->broadcasts().size(), sent);
}

TEST_F(ReplacedTest, OnlyTheNewestOfAFamilyIsOffered) {
  const Txid a = pay();
  // Sped up twice; the services, behind, still list every one of them.
  const Txid b = replace((*session.stuck_task(a))(), BumpKind::speed_up, 5, true);
  EXPECT_FALSE(session.can_replace(a));
  EXPECT_TRUE(session.can_replace(b));
  const Txid c = replace((*session.stuck_task(b))(), BumpKind::speed_up, 10, true);
  EXPECT_FALSE(session.can_replace(a));
  EXPECT_FALSE(session.can_replace(b));
  EXPECT_TRUE(session.can_replace(c));
  EXPECT_EQ(session.record().find(a)->replaced_by, b);
  EXPECT_EQ(session.record().find(b)->replaced_by, c);
  // The newest may be replaced again: its forebears do not stand in its way.
  EXPECT_EQ(refusal((*session.stuck_task(c))(), BumpKind::cancel), "");
}

TEST_F(ReplacedTest, APaymentMadeElsewhereAndReplacedHereIsNotReplacedAgain) {
  // The same phrase paid from another computer: not in this record.
  const Utxo coin{Txid::of(FUND_A), 0, 1000000, RECEIVE, 0, true};
  const BuiltTx elsewhere = build_tx(reference(), {coin}, OUTSIDE, 200000, 2, reference().address(1, 5));
  world.add(bitcoin::parse(bitcoin::from_hex(elsewhere.hex)), false);
  show();
  ASSERT_TRUE(session.can_replace(elsewhere.txid));
  const Txid cancel = replace((*session.stuck_task(elsewhere.txid))(), BumpKind::cancel, 20, false);

  EXPECT_EQ(session.replaced_by(elsewhere.txid), cancel) << "its bytes were read when it was cancelled";
  EXPECT_FALSE(session.can_replace(elsewhere.txid));
  EXPECT_THAT(refusal(read(elsewhere.txid), BumpKind::speed_up), HasSubstr("El pago " + cancel.hex()));
}

// ------------------------------------------------------------ the file ----

TEST(PaymentRecordMarks, WrittenWhenSetReadBackAndDerivedForOlderFiles) {
  const Utxo coin{Txid::of(FUND_A), 0, 1000000, RECEIVE, 0, true};
  const BuiltTx first = build_tx(reference(), {coin}, OUTSIDE, 200000, 2, reference().address(1, 0));
  const BuiltTx second = build_tx(reference(), {coin}, OUTSIDE, 200000, 9, reference().address(1, 0));
  const BuiltTx other = build_tx(reference(), {Utxo{Txid::of(FUND_B), 0, 500000, RECEIVE, 2, false}}, OUTSIDE,
                                 100000, 2, reference().address(1, 1));
  PaymentRecord r;
  r.add(record_of(first.hex, first.fee, 1700000000));
  r.add(record_of(other.hex, other.fee, 1700000001));
  r.add(record_of(second.hex, second.fee, 1700000002));
  EXPECT_EQ(r.find(first.txid)->replaced_by, second.txid);
  EXPECT_EQ(r.find(other.txid)->replaced_by, std::nullopt) << "spends other coins";
  EXPECT_EQ(r.find(second.txid)->replaced_by, std::nullopt);

  // Only a marked entry carries the member; it reads back the same.
  const Json doc = r.to_json();
  EXPECT_EQ(doc["payments"][0]["replaced_by"], second.txid.hex());
  EXPECT_FALSE(doc["payments"][1].contains("replaced_by"));
  EXPECT_EQ(PaymentRecord::from_json(wire(doc)).payments(), r.payments());

  // A file written before the mark existed opens, and learns it from the
  // order of its entries.
  Json old = doc;
  old["payments"][0].erase("replaced_by");
  EXPECT_EQ(PaymentRecord::from_json(wire(old)).find(first.txid)->replaced_by, second.txid);

  for (const Json bad : {Json(42), Json("no es un txid"), Json(std::string(64, 'g'))}) {
    Json damaged = doc;
    damaged["payments"][0]["replaced_by"] = bad;
    EXPECT_THROW(PaymentRecord::from_json(wire(damaged)), SealedDocError) << bad;
  }
}

}  // namespace
}  // namespace wallet
