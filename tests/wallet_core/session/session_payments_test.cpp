// The payment road of the session: coins checked against their previous
// transactions before signing, the id a broadcast answers, payments pending
// until a refresh shows them, refreshes applied in the order they started,
// the bound of "Nueva dirección", and the fee notes of the confirmation.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/paying/fee_notes.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using ::testing::HasSubstr;
using namespace session_test;
using Clock = PendingSpends::Clock;

std::set<std::string> inputs_of(const Payment& p) {
  std::set<std::string> out;
  for (const Utxo& c : p.coins) out.insert(c.txid.hex() + ":" + std::to_string(c.vout));
  return out;
}

// ------------------------------------------------------- coin checking ----

TEST_F(PaymentTest, ALyingServiceIsRefusedBeforeAnythingIsSigned) {
  const std::string r0 = acc.address(0, 0);
  // Pays 1 000 000 to an address outside the wallet: a real transaction, not ours.
  const bitcoin::Transaction elsewhere = test_tx::funding(OUTSIDE, 1000000, 0xcc);
  struct Case {
    const char* why;
    std::function<void()> lie;
    std::string said;  // part of the refusal
  };
  const Case cases[] = {
      {"the value changes between two attempts",
       [&] { services->set_report(r0, receipt(TX_A, r0, 1200000, 1700000000)); }, "valor 1200000 sat"},
      {"a previous transaction that does not hash to its id", [&] { services->set_prev_tx(TX_B, FUND_A); },
       "no corresponde al identificador"},
      {"an output the transaction does not have",
       [&] {
         Json r = receipt(TX_A, r0, 1000000, 1700000000);
         r["utxos"][0]["vout"] = 3;
         services->set_report(r0, r);
       },
       "esa salida no existe"},
      {"a coin of someone else's address",
       [&] {
         services->add_prev_tx(elsewhere);
         services->set_report(r0, receipt(bitcoin::txid(elsewhere), r0, 1000000, 1700000000));
       },
       "no pertenece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Session s(services);  // a fresh cache for each case
    s.open(secret_of(ABANDON));
    // The first attempt sees honest answers and is signed; it spends coin A
    // only, so B's transaction is first fetched by the second.
    services->set_report(r0, receipt(TX_A, r0, 1000000, 1700000000));
    services->add_prev_tx(FUND_A);
    services->add_prev_tx(FUND_B);
    s.apply((*s.refresh_task())());
    std::optional<CoinCheckTask> honest = s.check_task(*s.plan_payment({OUTSIDE, "0.001", false, "10"}));
    ASSERT_TRUE(honest.has_value());
    ASSERT_TRUE(s.sign_payment((*honest)()).has_value());

    // The second is planned from the lie and refused by the check, the only
    // way to a signature.
    c.lie();
    s.apply((*s.refresh_task())());
    std::optional<CoinCheckTask> check = s.check_task(*s.plan_payment({OUTSIDE, "0.014", false, "10"}));
    ASSERT_TRUE(check.has_value());
    try {
      (*check)();
      ADD_FAILURE() << "the lie passed";
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr("El servicio ha dado datos erróneos"));
      EXPECT_THAT(e.what(), HasSubstr(c.said));
      EXPECT_THAT(e.what(), HasSubstr("No se ha firmado nada"));
    }
  }
  EXPECT_TRUE(services->broadcasts().empty());
}

TEST_F(PaymentTest, PreviousTransactionsAreFetchedOncePerSession) {
  prepare("0.001", "10");
  const int after_first = services->prev_tx_requests();
  EXPECT_EQ(after_first, 1) << "one coin, one fetch";
  prepare("0.001", "10");
  prepare("0.014", "10");  // both coins now
  EXPECT_EQ(services->prev_tx_requests(), 2);
}

// ----------------------------------------------------------- broadcast ----

TEST_F(PaymentTest, ABroadcastAnsweringAnotherIdIsToldAndNothingTurnsPending) {
  const Payment p = prepare("0.001", "10");
  const std::vector<Utxo> before = session.spendable();
  services->set_txid(std::string(64, 'f'));
  SendTask task = session.send_task(p);
  EXPECT_TRUE(session.sending());
  try {
    session.sent(task());
    ADD_FAILURE() << "another id was taken for this payment";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("otro identificador"));
    EXPECT_THAT(e.what(), HasSubstr(p.tx.txid.hex()));
  }
  EXPECT_FALSE(session.sending());
  EXPECT_EQ(session.spendable(), before);
  EXPECT_TRUE(session.record().empty()) << "what did not go out is not recorded";
}

TEST_F(PaymentTest, NoPaymentIsPlannedWhileABroadcastIsInFlight) {
  const Payment p = prepare("0.001", "10");
  SendTask task = session.send_task(p);
  try {
    session.plan_payment({OUTSIDE, "0.001", false, "10"});
    ADD_FAILURE() << "planned during a broadcast";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Hay un envío en curso; espera a que termine.");
  }
  session.sent(task());
  EXPECT_FALSE(session.sending());
  EXPECT_TRUE(session.plan_payment({OUTSIDE, "0.001", false, "10"}).has_value());
}

// ------------------------------------------------------ pending spends ----

TEST_F(PaymentTest, TwoPaymentsInARowNeverShareACoin) {
  const Payment first = pay("0.001", "10");
  ASSERT_EQ(first.coins.size(), 1u);
  EXPECT_EQ(first.coins[0].txid, as_txid(TX_A));
  EXPECT_EQ(first.change_index, 0u);

  // At once: coin A is gone, the change counts (unconfirmed) and the balance
  // shows it, before any refresh.
  const Utxo change{first.tx.txid, 1, first.tx.change, CHANGE, 0, false};
  EXPECT_EQ(session.spendable(), (std::vector<Utxo>{session.state()->utxos[1], change}));
  EXPECT_EQ(session.balance(), (Balance{500000 + first.tx.change, 500000 + first.tx.change}));

  // The next one spends the unconfirmed change (the largest coin now), with
  // its own change address; its check rests on the bytes signed here.
  const int fetched = services->prev_tx_requests();
  const Payment second = pay("0.002", "10");
  EXPECT_EQ(services->prev_tx_requests(), fetched);
  EXPECT_EQ(second.coins, std::vector<Utxo>{change});
  EXPECT_EQ(second.change_index, 1u);
  for (const std::string& in : inputs_of(second)) EXPECT_FALSE(inputs_of(first).count(in)) << in;

  // And a third takes what is left: coin B and the second change.
  const Payment third = pay("0.011", "10");
  EXPECT_EQ(third.coins.size(), 2u);
  for (const std::string& in : inputs_of(third)) {
    EXPECT_FALSE(inputs_of(first).count(in)) << in;
    EXPECT_FALSE(inputs_of(second).count(in)) << in;
  }
  EXPECT_EQ(services->broadcasts().size(), 3u);
}

TEST_F(PaymentTest, APendingPaymentEndsWhenARefreshShowsItOrAfterTheBound) {
  pay("0.001", "10");
  const std::vector<Utxo> counted = session.spendable();

  // A refresh that does not show it (the services are slow) changes nothing.
  Snapshot unseen = (*session.refresh_task())();
  ASSERT_TRUE(session.apply(unseen));
  EXPECT_EQ(session.spendable(), counted);

  // Nor does one started a moment short of the bound.
  unseen = (*session.refresh_task())();
  unseen.started = Clock::now() + PendingSpends::UNSEEN_LIMIT - std::chrono::seconds(5);
  ASSERT_TRUE(session.apply(unseen));
  EXPECT_EQ(session.spendable(), counted);

  // One started past the bound that still does not know it gives the coin
  // back: the network dropped the payment.
  unseen = (*session.refresh_task())();
  unseen.started = Clock::now() + PendingSpends::UNSEEN_LIMIT + std::chrono::seconds(1);
  ASSERT_TRUE(session.apply(unseen));
  EXPECT_EQ(session.spendable(), session.state()->utxos);

  // Shown in the history (in whatever case): the state alone counts.
  const Payment again = pay("0.001", "10");
  EXPECT_NE(session.spendable(), session.state()->utxos);
  Snapshot seen = (*session.refresh_task())();
  seen.state.txs.insert(seen.state.txs.begin(),
                        HistoryEntry{as_txid(upper_case(again.tx.txid.hex())), -101410, false, {}, {}});
  ASSERT_TRUE(session.apply(seen));
  EXPECT_EQ(session.spendable(), seen.state.utxos);
}

TEST(PendingSpendsTest, AReplacementSupersedesThePaymentItReplaces) {
  const Txid T1 = as_txid(std::string(64, '1')), T2 = as_txid(std::string(64, '2')), T3 = as_txid(std::string(64, '3'));
  const Utxo a{as_txid(std::string(64, 'A')), 0, 1000, RECEIVE, 0, true},
      b{as_txid(std::string(64, 'b')), 1, 2000, RECEIVE, 1, true};
  const Utxo c{as_txid(std::string(64, 'c')), 0, 3000, RECEIVE, 2, true};
  PendingSpends p;
  const Clock::time_point t0 = Clock::now();
  p.add(T1, {a, b}, Utxo{T1, 1, 500, CHANGE, 4, false}, t0);
  p.add(T2, {c}, std::nullopt, t0);
  EXPECT_EQ(p.coins({a, b, c}), (std::vector<Utxo>{Utxo{T1, 1, 500, CHANGE, 4, false}}));
  EXPECT_EQ(p.next_change(2), 5u);
  EXPECT_EQ(p.next_change(9), 9u);

  // A replacement of T1 spends b only (in either case of its txid): T1 and
  // its change are gone, a is free again.
  Utxo b_upper = b;
  b_upper.txid = as_txid(upper_case(b.txid.hex()));
  p.add(T3, {b_upper}, Utxo{T3, 1, 900, CHANGE, 5, false}, t0);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.coins({a, b, c}), (std::vector<Utxo>{a, Utxo{T3, 1, 900, CHANGE, 5, false}}));

  // A refresh started before the bound that shows neither keeps both; the
  // one showing T3 ends it, in either case.
  WalletState st;
  p.settle(st, t0 + std::chrono::minutes(19));
  EXPECT_EQ(p.size(), 2u);
  st.txs.push_back({as_txid(std::string(64, '3')), -1, false, {}, {}});
  p.settle(st, t0);
  EXPECT_EQ(p.size(), 1u);
  p.settle(WalletState{}, t0 + PendingSpends::UNSEEN_LIMIT);
  EXPECT_TRUE(p.empty());
}

// ---------------------------------------------------- refresh numbering ----

TEST_F(SessionTest, ARefreshOlderThanOneAppliedIsDropped) {
  session.open(secret_of(ABANDON));
  std::optional<RefreshTask> early = session.refresh_task();
  const Snapshot before = (*early)();  // sees both coins
  services->set_report(acc.address(0, 2), Json{{"used", false}});
  std::optional<RefreshTask> late = session.refresh_task();
  const Snapshot after = (*late)();  // sees one
  EXPECT_LT(before.number, after.number);

  // The late one finishes first: the early one, arriving after it, is dropped.
  EXPECT_TRUE(session.apply(after));
  EXPECT_FALSE(session.apply(before));
  EXPECT_EQ(*session.state(), after.state);
  // In order, both apply, the last one deciding.
  EXPECT_TRUE(session.apply(after));
  const Snapshot newest = (*session.refresh_task())();
  EXPECT_TRUE(session.apply(newest));
  EXPECT_EQ(session.state()->utxos.size(), 1u);
}

// ------------------------------------------------------ receive bound ----

TEST_F(SessionTest, TheReceiveBoundFollowsTheLastUsedAddress) {
  EXPECT_EQ(session.receive_limit(), 19u) << "before any refresh: the first 20";
  session.open(secret_of(ABANDON));
  refresh();
  EXPECT_EQ(session.state()->next.at(RECEIVE), 3u);
  EXPECT_EQ(session.receive_limit(), 22u);
}

// ---------------------------------------------------------- fee notes ----

TEST(FeeNotesTest, RateAlwaysAndOneWarningLineForAHighFee) {
  struct Case {
    const char* why;
    std::int64_t amount, fee, vsize;
    double chosen;
    std::optional<double> fast;
    std::string rate;
    std::optional<std::string> warning;
  };
  const std::string R = "Tarifa: ";
  const Case cases[] = {
      {"ordinary", 100000, 1410, 141, 10, 20, R + "10.0 sat/vB (elegida: 10 sat/vB)", std::nullopt},
      {"paid above the chosen rate (true sizes)", 100000, 1530, 140, 10.5, 20, R + "10.9 sat/vB (elegida: 10.5 sat/vB)",
       std::nullopt},
      {"just under 5 %", 100000, 4999, 141, 35.45, 20, R + "35.5 sat/vB (elegida: 35.45 sat/vB)", std::nullopt},
      {"exactly 5 %", 100000, 5000, 141, 35.46, 50, R + "35.5 sat/vB (elegida: 35.46 sat/vB)",
       "Atención: comisión alta: es el 5.0 % del importe."},
      {"twice fast is not above it", 1000000, 5640, 141, 40, 20, R + "40.0 sat/vB (elegida: 40 sat/vB)", std::nullopt},
      {"above twice fast", 1000000, 5781, 141, 41, 20, R + "41.0 sat/vB (elegida: 41 sat/vB)",
       "Atención: comisión alta: la tarifa pasa del doble de la rápida estimada (20 sat/vB)."},
      {"both, in one line", 10000, 28200, 141, 200, 12.5, R + "200.0 sat/vB (elegida: 200 sat/vB)",
       "Atención: comisión alta: es el 282.0 % del importe y la tarifa pasa del doble de la rápida estimada "
       "(12.5 sat/vB)."},
      {"300 sat/vB is not above the fixed rate", 100000000, 42300, 141, 300, 300,
       R + "300.0 sat/vB (elegida: 300 sat/vB)", std::nullopt},
      {"above the fixed rate, whatever fast says", 10000000, 281859, 141, 1999, 1999,
       R + "1999.0 sat/vB (elegida: 1999 sat/vB)", "Atención: comisión alta: la tarifa pasa de 300 sat/vB."},
      {"no fast estimate known", 1000000, 282000, 141, 2000, std::nullopt, R + "2000.0 sat/vB (elegida: 2000 sat/vB)",
       "Atención: comisión alta: es el 28.2 % del importe y la tarifa pasa de 300 sat/vB."},
      {"every reason", 1000000, 282000, 141, 2000, 20, R + "2000.0 sat/vB (elegida: 2000 sat/vB)",
       "Atención: comisión alta: es el 28.2 % del importe y la tarifa pasa de 300 sat/vB y del doble de la "
       "rápida estimada (20 sat/vB)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BuiltTx tx;
    tx.amount = c.amount;
    tx.fee = c.fee;
    tx.vsize = c.vsize;
    const FeeNotes n = fee_notes(tx, c.chosen, c.fast);
    EXPECT_EQ(n.rate, c.rate);
    EXPECT_EQ(n.warning, c.warning);
  }
}

}  // namespace
}  // namespace wallet
