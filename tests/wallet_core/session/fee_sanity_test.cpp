// Fee sanity that no service can move: made-up estimates are refused as a
// bad answer, and the high-fee warning of a payment and of a replacement
// fires on fixed bounds even when the service's "fast" estimate lies to
// match the rate typed.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/paying/replacement_text.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using namespace session_test;
using ::testing::HasSubstr;

TEST(FeeEstimatesTest, MadeUpEstimatesAreRefusedAsABadAnswer) {
  const struct {
    const char* answer;
    const char* named;  // empty: taken
  } cases[] = {
      {R"({"fast": 2000, "normal": 2000, "slow": 1, "economy": 1})", ""},
      {R"({"fast": 12.5, "normal": 12.5, "slow": 12.5, "economy": 12.5})", ""},
      {R"({"fast": 0.5, "normal": 0.25, "slow": 0.2, "economy": 0.1})", ""},
      {R"({"fast": 2000.5, "normal": 10, "slow": 5, "economy": 2})", "\"fast\" (2000.5 sat/vB) no está entre 0 y 2000"},
      {R"({"fast": 1e300, "normal": 10, "slow": 5, "economy": 2})", "\"fast\""},
      {R"({"fast": 20, "normal": 10, "slow": 5, "economy": 0})", "\"economy\" (0 sat/vB) no está entre 0 y 2000"},
      {R"({"fast": 20, "normal": 10, "slow": -5, "economy": -6})", "\"slow\" (-5 sat/vB)"},
      {R"({"fast": 1, "normal": 10, "slow": 5, "economy": 2})", "\"fast\" (1 sat/vB) es menor que \"normal\" (10 sat/vB)"},
      {R"({"fast": 20, "normal": 5, "slow": 10, "economy": 2})", "\"normal\" (5 sat/vB) es menor que \"slow\""},
      {R"({"fast": 20, "normal": 10, "slow": 2, "economy": 5})", "\"slow\" (2 sat/vB) es menor que \"economy\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    try {
      read_fee_estimates(Json::parse(c.answer));
      EXPECT_STREQ(c.named, "") << "accepted";
    } catch (const AnswerError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Respuesta de comisiones no válida: "));
      EXPECT_THAT(e.what(), HasSubstr(c.named));
      EXPECT_STRNE(c.named, "") << e.what();
    }
  }
}

// The reference wallet with 20 000 000 sat confirmed at receive 0, enough
// for a payment large enough that the fee is a small share of it.
const bitcoin::Transaction FUND_BIG = test_tx::funding(BIP84_RECEIVE_0, 20000000, 0xb1);

class FeeSanityTest : public SessionTest {
 protected:
  void SetUp() override {
    services->add_prev_tx(FUND_BIG);
    services->set_report(acc.address(0, 0), receipt(bitcoin::txid(FUND_BIG), acc.address(0, 0), 20000000, 1700000000));
    services->set_report(acc.address(0, 2), Json{{"used", false}, {"utxos", Json::array()}, {"txs", Json::array()}});
    session.open(secret_of(ABANDON));
  }
};

TEST_F(FeeSanityTest, AServiceThatLiesAboutFastOffersNoChoiceAndHidesNoHighFee) {
  // 2 000 sat/vB as "fast", with the rest in order: within the bounds, so
  // taken as an answer. The rate typed is just below it.
  services->set_fees({{"fast", 1999}, {"normal", 1999}, {"slow", 1999}, {"economy", 1999}});
  refresh();
  ASSERT_TRUE(session.fees().has_value());
  std::optional<PaymentPlan> plan = session.plan_payment({OUTSIDE, "0.1", false, "1999"});
  const Payment p = *session.sign_payment((*session.check_task(*plan))());
  EXPECT_EQ(p.tx.fee, 281859) << "2.8 % of the amount: below the share that warns";
  const FeeNotes notes = fee_notes(p.tx, p.rate, session.fees()->fast);
  ASSERT_TRUE(notes.warning.has_value());
  EXPECT_EQ(*notes.warning, "Atención: comisión alta: la tarifa pasa de 300 sat/vB.");

  // Its replacement's confirmation warns the same way.
  session.sent(session.send_task(p)());
  Json report = receipt(bitcoin::txid(FUND_BIG), acc.address(0, 0), 20000000, 1700000000);
  report["utxos"] = Json::array();
  report["txs"].push_back({{"txid", p.tx.txid.hex()},
                           {"vin", Json::array({{{"prevout", {{"value", 20000000}, {"scriptpubkey_address", acc.address(0, 0)}}}}})},
                           {"vout", Json::array({{{"value", 10000000}, {"scriptpubkey_address", OUTSIDE}},
                                                 {{"value", p.tx.change}, {"scriptpubkey_address", acc.address(1, 0)}}})},
                           {"status", {{"confirmed", false}}}});
  services->set_report(acc.address(0, 0), report);
  services->add_prev_tx(bitcoin::parse(bitcoin::from_hex(p.tx.hex)));
  refresh();
  ASSERT_TRUE(session.can_replace(p.tx.txid));
  const StuckPayment s = (*session.stuck_task(p.tx.txid))();
  const std::optional<Bump> b = session.sign_replacement((*session.plan_replacement(s, BumpKind::speed_up, 2000))());
  EXPECT_THAT(session.replacement_confirmation(*b), HasSubstr("Atención: comisión alta: la tarifa pasa de 300 sat/vB."));

  // Past the bound, the answer is refused: the state is kept, no estimate
  // is offered, and the last usable ones stay.
  services->set_fees({{"fast", 2001}, {"normal", 10}, {"slow", 5}, {"economy", 2}});
  const Snapshot bad = refresh();
  EXPECT_FALSE(bad.fees.has_value());
  EXPECT_THAT(bad.fee_fault, HasSubstr("\"fast\" (2001 sat/vB) no está entre 0 y 2000"));
  EXPECT_THROW(bad.checked_fees(), AnswerError);
  EXPECT_EQ(session.fees()->fast, 1999);
}

}  // namespace
}  // namespace wallet
