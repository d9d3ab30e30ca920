// Coin control: frozen coins left out of payments, send-all and speed-ups;
// payments from exactly the coins chosen; the coin list newest first with
// possible tracking deposits marked; labels shown in the history.
#include <gmock/gmock.h>

#include "wallet_core/session_fixture.h"

namespace wallet::session_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The parsed txid is dereferenced without a check, so the string must be valid hex of full length.
// Output 0 is the default because the coins used here sit at output 0 of their transactions.
Outpoint op(const std::string& txid, std::uint32_t vout = 0) { return Outpoint{*Txid::from_hex(txid), vout}; }

// Keeps the order of the coins, so an ElementsAre on the result checks the order of selection as
// well as which coins were taken.
std::vector<std::string> txids_of(const std::vector<Utxo>& coins) {
  std::vector<std::string> out;
  for (const Utxo& c : coins) out.push_back(c.txid.hex());
  return out;
}

// A transaction item paying value to address, at time (0: unconfirmed), from
// outside the wallet.
Json tx_item(const std::string& txid, const std::string& address, std::int64_t value, std::int64_t time) {
  // A zero time leaves block_time out altogether, so an unconfirmed item carries no time at all
  // rather than a time of 0.
  Json status = {{"confirmed", time != 0}};
  if (time != 0) status["block_time"] = time;
  return {{"txid", txid},
          {"vin", Json::array({{{"prevout", nullptr}}})},
          {"vout", Json::array({{{"value", value}, {"scriptpubkey_address", address}}})},
          {"status", status}};
}

// The output index is fixed at 0 to agree with tx_item, which makes a single output. A coin and
// its history item must share txid and index to be matched.
Json coin_item(const std::string& txid, std::int64_t value, bool confirmed) {
  return {{"txid", txid}, {"vout", 0}, {"value", value}, {"status", {{"confirmed", confirmed}}}};
}

TEST_F(PaymentTest, FrozenCoinsAreLeftOutOfPaymentsAndSendAllAndCountedInTheBalance) {
  // Largest first would take the 1 000 000 coin.
  session.freeze(op(TX_A), true);
  // 0.001 BTC is 100 000 sat, which the 500 000 sat of B cover with the fee.
  EXPECT_THAT(txids_of(plan("0.001", "10").plan.coins), ElementsAre(TX_B));
  // Send-all takes an empty amount and works it out from the coins: amount and fee together use up
  // B's 500 000 sat, leaving no change.
  const PaymentPlan all = plan("", "10", true);
  EXPECT_THAT(txids_of(all.plan.coins), ElementsAre(TX_B));
  EXPECT_EQ(all.plan.amount + all.plan.fee, 500000);
  EXPECT_THAT(txids_of(session.payable()), ElementsAre(TX_B));
  // Two views of the same coins: payable() drops the frozen ones, while spendable() still counts
  // both.
  EXPECT_EQ(session.spendable().size(), 2u) << "still the wallet's";
  // The total keeps the frozen coin, 1 000 000 + 500 000, and the frozen part is also given by
  // itself as 1 000 000.
  EXPECT_EQ(session.balance(), (Balance{1500000, 500000, 1000000}));

  session.freeze(op(TX_B), true);
  // With both coins frozen there is nothing left to send, which is refused instead of planned as a
  // payment of zero.
  EXPECT_THROW(plan("", "1", true), ValueError);
  EXPECT_EQ(session.balance().frozen, 1500000);

  // Thawed, it is spent again.
  session.freeze(op(TX_A), false);
  // B is still frozen at this point, so A is the one coin that can pay.
  EXPECT_THAT(txids_of(plan("0.001", "10").plan.coins), ElementsAre(TX_A));
}

// A payment that only the frozen coins would pay says so, with how much is
// frozen; one the frozen coins would not save keeps its own reason.
TEST_F(PaymentTest, APaymentOnlyFrozenCoinsCouldPaySaysTheBalanceIsFrozen) {
  const std::string frozen_a =
      "Tu saldo disponible está congelado: hay 0.01000000 BTC en monedas congeladas y sin ellas no alcanza para "
      "este pago. Descongélalas en «Monedas» para gastarlas.";
  const std::string frozen_both =
      "Tu saldo disponible está congelado: hay 0.01500000 BTC en monedas congeladas y sin ellas no alcanza para "
      "este pago. Descongélalas en «Monedas» para gastarlas.";
  // Each row freezes some coins and plans one payment. With A frozen, 500 000 sat are left: 0.006
  // BTC (600 000) exceeds that but not the 1 500 000 of both coins, so the frozen coins are to
  // blame. 0.02 BTC (2 000 000) exceeds even both, so thawing would not help and the plain message
  // stays.
  struct Case {
    const char* why;
    std::vector<std::string> frozen;
    std::string amount;
    bool all;
    std::string message;
  } cases[] = {
      {"more than the coins left, less than all", {TX_A}, "0.006", false, frozen_a},
      {"every coin frozen, a small payment", {TX_A, TX_B}, "0.001", false, frozen_both},
      {"every coin frozen, send-all", {TX_A, TX_B}, "", true, frozen_both},
      {"more than every coin, frozen or not", {TX_A}, "0.02", false, "Saldo insuficiente"},
      {"an amount below the minimum stays that", {TX_A, TX_B}, "0.00000545", false,
       "Importe por debajo del mínimo (546 sat) o saldo insuficiente"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The session is shared by all rows, so both coins are thawed first. Otherwise the fourth row,
    // which freezes A alone, would still find B frozen by the third.
    for (const std::string& t : {TX_A, TX_B}) session.freeze(op(t), false);
    for (const std::string& t : c.frozen) session.freeze(op(t), true);
    try {
      plan(c.amount, "10", c.all);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "planned";
    } catch (const FieldError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.field, Field::amount);
    }
  }
  // The address is judged first, frozen coins or not.
  try {
    // The last row left both coins frozen, so this payment has two faults: a bad address and no
    // payable funds. The error must name the destination, which shows the order of the checks.
    plan("0.001", "10", false, "bc1qnoesunadireccion");
    FAIL();
  } catch (const FieldError& e) {
    EXPECT_EQ(e.field, Field::destination);
    EXPECT_THAT(e.what(), ::testing::StartsWith("Dirección no válida"));
  }
}

// Calls the planner directly, without a session, with the payable and the frozen coins as separate
// lists.
TEST(FrozenCoinsTest, TheRefusalIsForWantOfFundsOnly) {
  const std::vector<Utxo> payable = {{as_txid(std::string(64, '1')), 0, 3000, wallet::RECEIVE, 0, true}};
  const std::vector<Utxo> frozen = {{as_txid(std::string(64, '2')), 0, 90000, wallet::RECEIVE, 1, true},
                                    {as_txid(std::string(64, '3')), 0, 10000, wallet::RECEIVE, 2, true}};
  // 1 000 sat plus a fee of 141 at 1 sat/vB fits in the 3 000 payable, so the frozen list has no
  // effect.
  EXPECT_EQ(plan_unfrozen(payable, frozen, OUTSIDE, 1000, 1).coins.size(), 1u) << "payable without them";
  // The amount of 0 is ignored when sending all: the result is the payable 3 000 less a one-output
  // fee, and the frozen coins add nothing.
  EXPECT_EQ(plan_unfrozen(payable, frozen, OUTSIDE, 0, 1, true).amount, 3000 - vbytes(1, 1));
  try {
    // 50 000 sat is beyond the 3 000 payable but within reach once the 100 000 frozen are added,
    // which is the case the special refusal is for.
    plan_unfrozen(payable, frozen, OUTSIDE, 50000, 1);
    FAIL();
  } catch (const ValueError& e) {
    // The sum told is that of the frozen coins alone, 90 000 + 10 000, without the 3 000 that are
    // payable.
    EXPECT_EQ(e.what(), frozen_refusal(100000));
    EXPECT_THAT(e.what(), HasSubstr("0.00100000 BTC"));
  }
  EXPECT_THROW(plan_unfrozen({}, frozen, OUTSIDE, 0, 1, true), ValueError);
  try {
    plan_unfrozen(payable, {}, OUTSIDE, 50000, 1);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Saldo insuficiente") << "nothing frozen: nothing to say about it";
  }
}

// B is the smaller coin, so finding it in the plan shows that the choice overrides the usual
// largest-first selection.
TEST_F(PaymentTest, APaymentFromChosenCoinsSpendsExactlyThose) {
  session.choose(op(TX_B), true);
  ASSERT_EQ(session.chosen_coins().size(), 1u);
  PaymentPlan p = plan("0.001", "10");
  EXPECT_TRUE(p.chosen);
  EXPECT_THAT(txids_of(p.plan.coins), ElementsAre(TX_B));
  // The fee and the change as for any payment: 1 input, 2 outputs at 10.
  EXPECT_EQ(p.plan.fee, vbytes(1, 2) * 10);
  // 500 000 - 100 000 - 1 410 leaves 398 590 sat of change.
  EXPECT_EQ(p.plan.change, 500000 - 100000 - p.plan.fee);

  // Both chosen: both spent, even when one would do.
  session.choose(op(TX_A), true);
  p = plan("0.001", "10");
  // B was chosen first, yet A comes first in the plan: inputs are ordered by value, not by the
  // order of choosing.
  EXPECT_THAT(txids_of(p.plan.coins), ElementsAre(TX_A, TX_B));
  EXPECT_EQ(p.plan.fee, vbytes(2, 2) * 10);

  // Change below the dust line goes to the fee, as always.
  session.choose(op(TX_A), false);
  p = plan("0.00499", "1");  // 500 000 - 499 000 - 141 = 859: kept
  EXPECT_EQ(p.plan.change, 859);
  p = plan("0.004993", "1");  // 500 000 - 499 300 - 141 = 559
  EXPECT_EQ(p.plan.change, 559);
  p = plan("0.004994", "1");  // 459: below 546, folded into the fee
  EXPECT_EQ(p.plan.change, 0);
  // The fee starts from the two-output size even though the change output is dropped: 141 + 459 =
  // 600, exactly what 500 000 - 499 400 leaves.
  EXPECT_EQ(p.plan.fee, 141 + 459);

  // Not enough: said plainly, with the sum and what is needed.
  try {
    plan("0.006", "10");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Las monedas elegidas no bastan: suman 0.00500000 BTC"));
    // What is needed includes the fee: 600 000 + 141 × 10 = 601 410 sat.
    EXPECT_THAT(e.what(), HasSubstr("0.00601410 BTC"));
  }
  // Send-all sends every chosen coin and no other.
  p = plan("", "10", true);
  EXPECT_THAT(txids_of(p.plan.coins), ElementsAre(TX_B));
  // Sending all makes one output and no change, hence the smaller size in the fee.
  EXPECT_EQ(p.plan.amount, 500000 - vbytes(1, 1) * 10);

  // The signed transaction spends exactly the chosen coin; once sent the
  // choice is gone with the coin.
  Payment signed_payment = prepare("0.001", "10");
  EXPECT_THAT(txids_of(signed_payment.coins), ElementsAre(TX_B));
  // Parses the signed hex itself, so the check covers what would be broadcast and not just the
  // list of coins kept beside it.
  const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(signed_payment.tx.hex));
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(tx.inputs[0].prevout.hash, Txid::from_hex(TX_B)->bytes());
  EXPECT_EQ(tx.inputs[0].prevout.n, 0u);
  // Calling the task does the sending; sent() then takes its outcome into the session, and only
  // after that is the choice expected to be empty.
  session.sent(session.send_task(signed_payment)());
  EXPECT_TRUE(session.chosen_coins().empty());
  EXPECT_FALSE(plan("0.001", "10").chosen);
}

TEST_F(PaymentTest, AFrozenCoinIsNeverChosenAndFreezingUnchoosesIt) {
  session.choose(op(TX_A), true);
  session.freeze(op(TX_A), true);
  EXPECT_TRUE(session.chosen_coins().empty());
  // A is still frozen, so this choice is ignored silently: no exception, and the set of chosen
  // coins stays empty.
  session.choose(op(TX_A), true);
  EXPECT_TRUE(session.chosen_coins().empty());
  // Nor a coin the wallet does not have.
  session.choose(op(std::string(64, 'e')), true);
  EXPECT_TRUE(session.chosen_coins().empty());
  // With no choice in force, planning falls back to automatic selection, which still works with
  // the coin left unfrozen.
  EXPECT_FALSE(plan("0.001", "10").chosen);
}

TEST_F(PaymentTest, AChosenCoinGoneAfterARefreshIsNoLongerChosen) {
  session.choose(op(TX_B), true);
  // The address still lists the transaction that paid it but no longer any coin, as when B has
  // been spent elsewhere.
  services->set_report(
      acc.address(0, 2),
      {{"used", true}, {"utxos", Json::array()}, {"txs", Json::array({tx_item(TX_B, acc.address(0, 2), 500000, 0)})}});
  refresh();
  EXPECT_TRUE(session.chosen_coins().empty());
  // A stale choice left in place would tie the payment to a coin that is gone; with it dropped,
  // the plan succeeds from the other coin.
  EXPECT_FALSE(plan("0.001", "10").chosen);
}

TEST(PlanFromTest, EveryChosenCoinIsAnInputLargestFirst) {
  // The smaller coin is listed first on purpose, so that the order of the plan can come only from
  // sorting.
  const std::vector<Utxo> chosen = {{as_txid(std::string(64, '1')), 0, 3000, wallet::RECEIVE, 0, true},
                                    {as_txid(std::string(64, '2')), 1, 9000, wallet::RECEIVE, 1, true}};
  const TxPlan p = plan_tx_from(chosen, OUTSIDE, 1000, 1);
  ASSERT_EQ(p.coins.size(), 2u);
  EXPECT_EQ(p.coins[0].value, 9000);
  EXPECT_EQ(p.amount, 1000);
  EXPECT_EQ(p.fee, vbytes(2, 2));
  // The 9 000 sat coin alone would cover the payment, but the change is reckoned from the full 12
  // 000 because both coins are spent.
  EXPECT_EQ(p.change, 12000 - 1000 - vbytes(2, 2));
  // 545 sat is one below the smallest output allowed, 546. An empty choice is refused as well.
  EXPECT_THROW(plan_tx_from(chosen, OUTSIDE, 545, 1), ValueError);
  EXPECT_THROW(plan_tx_from({}, OUTSIDE, 1000, 1), ValueError);
  // Sending all of chosen coins worth less than the fee and the smallest
  // payment says what they hold and what is needed.
  const std::vector<Utxo> tiny = {{as_txid(std::string(64, '4')), 0, 700, wallet::RECEIVE, 2, true}};
  try {
    // At 2 sat/vB the 700 sat cannot cover both the fee and an output of 546, so the need told is
    // the sum of those two.
    plan_tx_from(tiny, OUTSIDE, 0, 2, true);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Las monedas elegidas no bastan: suman 0.00000700 BTC y el pago necesita " +
                                         btc(DUST + vbytes(1, 1) * 2) +
                                         " BTC con la comisión. Elige más monedas o quita la elección.");
  }
}

// The reference account with a history to judge coins by.
class CoinListTest : public PaymentTest {
 protected:
  // Keeps the inherited set-up from running, so that each test can put its reports in place before
  // the session opens and refreshes.
  void SetUp() override {}
  // Replaces the report of one address and then refreshes. Reports for other addresses must be set
  // before this call to be seen.
  void open_with(const std::string& address, const Json& coins, const Json& txs) {
    services->set_report(address, {{"used", true}, {"utxos", coins}, {"txs", txs}});
    session.open(secret_of(ABANDON));
    refresh();
  }
  // Returns a reference into rows, so the caller must keep the vector alive. A missing coin
  // throws, so it cannot pass for one that is merely unmarked.
  const CoinRow& row_of(const std::vector<CoinRow>& rows, const std::string& txid) {
    for (const CoinRow& r : rows)
      if (r.coin.txid.hex() == txid) return r;
    throw std::logic_error("no row");
  }
};

TEST_F(CoinListTest, ATinyCoinOnAnAddressUsedBeforeIsAPossibleTrackingDeposit) {
  const std::string r4 = acc.address(0, 4), r5 = acc.address(0, 5);
  const std::string first(64, '1'), dust(64, '2'), dust_fresh(64, '3'), bigger(64, '4'), same_time(64, '5');
  // Set before open_with, whose refresh is the one that reads it.
  services->set_report(r5, {{"used", true},
                            {"utxos", Json::array({coin_item(dust_fresh, 700, true)})},
                            {"txs", Json::array({tx_item(dust_fresh, r5, 700, 1700000500)})}});
  open_with(r4,
            Json::array({coin_item(first, 20000, true), coin_item(dust, 546, false), coin_item(bigger, 1001, true),
                         coin_item(same_time, 1000, true)}),
            Json::array({tx_item(dust, r4, 546, 0), tx_item(bigger, r4, 1001, 1700000300),
                         tx_item(same_time, r4, 1000, 1700000100), tx_item(first, r4, 20000, 1700000100)}));
  const std::vector<CoinRow> rows = session.coins();
  EXPECT_TRUE(row_of(rows, dust).tracking);
  // No payment to this address has an earlier time than this one, so an equal time must be enough
  // for the address to count as used before.
  EXPECT_TRUE(row_of(rows, same_time).tracking) << "in the same block as the first payment";
  // The limit is inclusive: 1 000 sat is marked, 1 001 is not.
  EXPECT_FALSE(row_of(rows, bigger).tracking) << "above 1 000 sat";
  EXPECT_FALSE(row_of(rows, first).tracking) << "the first payment to the address";
  // 700 sat is small enough, so size alone does not mark a coin; the address must have another
  // payment as well.
  EXPECT_FALSE(row_of(rows, dust_fresh).tracking) << "the only payment to its address";
  EXPECT_FALSE(row_of(rows, TX_A).tracking);
  EXPECT_EQ(row_of(rows, dust).address, r4);
}

TEST_F(CoinListTest, TheWalletsOwnSmallChangeIsNoTrackingDeposit) {
  // A payment of ours from receive 0 whose change (900 sat) went back to
  // receive 0, which had been paid before.
  const std::string pay(64, '7');
  // The input's prevout names receive 0, which shows the payment as the wallet's own. The 900 sat
  // are under the limit and the address was paid earlier, so the origin is the one thing that
  // spares the coin.
  Json spend = {
      {"txid", pay},
      {"vin", Json::array({{{"prevout", {{"value", 1000000}, {"scriptpubkey_address", acc.address(0, 0)}}}}})},
      {"vout", Json::array({{{"value", 998000}, {"scriptpubkey_address", OUTSIDE}},
                            {{"value", 900}, {"scriptpubkey_address", acc.address(0, 0)}}})},
      {"status", {{"confirmed", true}, {"block_time", 1700000900}}}};
  // Written out by hand because the change is output 1, while coin_item always gives output 0.
  Json coins = Json::array({{{"txid", pay}, {"vout", 1}, {"value", 900}, {"status", {{"confirmed", true}}}}});
  open_with(acc.address(0, 0), coins, Json::array({tx_item(TX_A, acc.address(0, 0), 1000000, 1700000000), spend}));
  const std::vector<CoinRow> rows = session.coins();
  EXPECT_FALSE(row_of(rows, pay).tracking);
}

TEST_F(CoinListTest, NewestFirstWithLabelsFrozenAndChosen) {
  session.open(secret_of(ABANDON));
  refresh();
  // A gets a label through its address and B one of its own, so the two rows show both sources of
  // a label.
  session.label_address(acc.address(0, 0), "Cuenta de ahorro");
  session.label_coin(op(TX_B), "Regalo");
  session.freeze(op(TX_A), true);
  session.choose(op(TX_B), true);
  std::vector<CoinRow> rows = session.coins();
  ASSERT_EQ(rows.size(), 2u);
  // The unconfirmed receipt is the newest.
  EXPECT_EQ(rows[0].coin.txid.hex(), TX_B);
  EXPECT_EQ(rows[0].label, "Regalo");
  // False means the text is the coin's own label; the other row, which borrows its address's
  // label, has it true.
  EXPECT_FALSE(rows[0].address_label);
  EXPECT_TRUE(rows[0].chosen);
  EXPECT_FALSE(rows[0].frozen);
  EXPECT_EQ(rows[1].coin.txid.hex(), TX_A);
  EXPECT_EQ(rows[1].label, "Cuenta de ahorro");
  EXPECT_TRUE(rows[1].address_label);
  EXPECT_TRUE(rows[1].frozen);
  EXPECT_EQ(rows[1].address, BIP84_RECEIVE_0);

  // A payment's change is listed first, before any refresh shows it.
  session.freeze(op(TX_A), false);
  // With nothing frozen or chosen, the payment takes A as the larger coin. B and the new change
  // then make up the two rows expected below.
  session.choose(op(TX_B), false);
  const Payment p = pay("0.001", "10");
  rows = session.coins();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].coin.chain, wallet::CHANGE);
  EXPECT_EQ(rows[0].address, acc.address(1, 0));
  EXPECT_EQ(rows[0].coin.value, p.tx.change);
}

TEST_F(CoinListTest, APaymentToALabelledAddressShowsItsLabelUntilItHasItsOwn) {
  session.open(secret_of(ABANDON));
  refresh();
  // The result is used without an end check, so B must be in the history. The reference points
  // into the session's state, and nothing here refreshes after it is taken.
  const HistoryEntry& receipt_b = *std::find_if(session.state()->txs.begin(), session.state()->txs.end(),
                                                [](const HistoryEntry& h) { return h.txid.hex() == TX_B; });
  EXPECT_EQ(session.history_label(receipt_b).text, "");
  // Receive 2 is the address B paid, so its label reaches the history entry with no label on the
  // transaction.
  session.label_address(acc.address(0, 2), "Para Ana");
  EXPECT_EQ(session.history_label(receipt_b).text, "Para Ana");
  EXPECT_TRUE(session.history_label(receipt_b).from_address);
  session.label_tx(*Txid::from_hex(TX_B), "Cumpleaños");
  EXPECT_EQ(session.history_label(receipt_b).text, "Cumpleaños");
  EXPECT_FALSE(session.history_label(receipt_b).from_address);
  // Cleared, the address's label shows again.
  session.label_tx(*Txid::from_hex(TX_B), "");
  EXPECT_EQ(session.history_label(receipt_b).text, "Para Ana");
}

}  // namespace
}  // namespace wallet::session_test
