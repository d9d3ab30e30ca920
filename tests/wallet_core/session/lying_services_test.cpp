// Services that lie, driven through the session the way the window drives
// it: each lie ends in a refusal, or in a confirmation that shows the truth
// (where the money goes, what the fee is for) before anything is signed for
// the network. The chain the services describe is a small world of real
// transactions held here; each case bends one thing it says. The one case
// about HTTP itself runs against a real server on 127.0.0.1.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/fake_services.h"
#include "peak_memory.h"
#include "wallet_core/paying/replacement_text.h"
#include "wallet_core/session_fixture.h"
#include "wallet_core/small_world.h"

namespace wallet {
namespace {

using namespace session_test;
using ::testing::HasSubstr;

// Addresses outside the wallet: the payee, and a thief's.
const std::string THIEF = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";

// A coin of 300 000 sat at receive 1, confirmed.
const bitcoin::Transaction FUND_C = test_tx::funding(reference().address(0, 1), 300000, 0xcc);

// What the user is left reading after a case: a refusal or a confirmation.
struct Ending {
  bool refused = false;
  std::string text;
};

// One wallet over a world: its own HOME, services and session, opened on
// the reference account with 1 000 000 sat confirmed at receive 0 and
// 300 000 sat confirmed at receive 1.
class Stage {
 public:
  Stage() {
    world.add(FUND_A, true);
    world.add(FUND_C, true);
    show();
    session.open(secret_of(ABANDON));
    refresh();
  }

  // The services learn the world as it is now; a refresh applies it.
  void show() { world.publish(*services, acc); }
  void refresh() { session.apply((*session.refresh_task())()); }

  // A payment through the whole road, recorded; the world then knows it,
  // unconfirmed, and a refresh shows it.
  Payment pay(const std::string& amount, const std::string& fee, bool all = false) {
    Payment p = prepare(amount, fee, all);
    session.sent(session.send_task(p)());
    world.add(bitcoin::parse(bitcoin::from_hex(p.tx.hex)), false);
    show();
    refresh();
    return p;
  }
  // Plan, check and signature of a payment, not sent.
  Payment prepare(const std::string& amount, const std::string& fee, bool all = false) {
    std::optional<PaymentPlan> plan = session.plan_payment({OUTSIDE, amount, all, fee});
    return *session.sign_payment((*session.check_task(*plan))());
  }

  // The replacement of txid as the window makes it, up to its confirmation.
  // bump holds the signed replacement when it got that far.
  Ending replace(const Txid& txid, BumpKind kind, double rate, std::optional<Bump>* bump = nullptr) {
    try {
      EXPECT_TRUE(session.can_replace(txid));
      const StuckPayment s = (*session.stuck_task(txid))();
      std::optional<ReplacementCheckTask> check = session.plan_replacement(s, kind, rate);
      std::optional<Bump> b = session.sign_replacement((*check)());
      const Ending shown{false, session.replacement_confirmation(*b)};
      if (bump) *bump = std::move(b);
      return shown;
    } catch (const ValueError& e) {
      return {true, e.what()};
    }
  }

  TempHome home;
  const Account& acc = reference();
  std::shared_ptr<MemoryServices> services = std::make_shared<MemoryServices>();
  Session session{services};
  World world;
};

// A payment made elsewhere with the same phrase: signed by our keys, never
// recorded here. Spends coin A: 200 000 sat to OUTSIDE, change to change 5.
bitcoin::Transaction made_elsewhere(std::int64_t amount = 200000, bool all = false) {
  const Utxo a{as_txid(TX_A), 0, 1000000, RECEIVE, 0, true};
  const BuiltTx b = build_tx(reference(), {a}, OUTSIDE, amount, 1, reference().address(1, 5), all);
  return bitcoin::parse(bitcoin::from_hex(b.hex));
}

// A transaction paying value to address from nowhere: the services can make
// up any such one, and its txid is its true hash.
bitcoin::Transaction made_up(const std::string& address, std::int64_t value, std::uint8_t tag) {
  return test_tx::funding(address, value, tag);
}

// A child of p that someone else made: it spends p's output 0 (the payee's)
// and a made-up coin worth extra, paying 1 000 sat to receive 4 of ours so
// that it shows in our history. Its fee is p's output + extra - 1 000.
bitcoin::Transaction child_of(const bitcoin::Transaction& p, const bitcoin::Transaction& extra) {
  bitcoin::Transaction c;
  c.inputs.resize(2);
  c.inputs[0].prevout = {bitcoin::txid_hash(p), 0};
  c.inputs[1].prevout = {bitcoin::txid_hash(extra), 0};
  c.outputs.push_back({1000, bitcoin::address_to_script(reference().address(0, 4))});
  return c;
}

struct Lie {
  const char* name;
  std::function<Ending(Stage&)> play;
  bool refused;
  std::vector<std::string> shows;  // what the refusal or the confirmation must say
};

TEST(LyingServices, EachLieEndsInARefusalOrAConfirmationThatShowsTheTruth) {
  const Lie lies[] = {
      {"a made-up unconfirmed payment of ours, spending our coin to a thief",
       [](Stage& st) -> Ending {
         // No signature: only the seed's keys could have made one.
         bitcoin::Transaction m;
         m.inputs.resize(1);
         m.inputs[0].prevout = {bitcoin::txid_hash(FUND_A), 0};
         m.inputs[0].sequence = 0xFFFFFFFD;
         m.outputs.push_back({999450, bitcoin::address_to_script(THIEF)});
         st.world.add(m, false);
         st.show();
         st.refresh();
         return st.replace(Txid::of(m), BumpKind::speed_up, 20);
       },
       true,
       {"El servicio ha dado datos erróneos", "no lleva la firma de esta wallet", "No se ha firmado nada"}},

      {"a payment made on another computer: every output is shown, ours marked",
       [](Stage& st) -> Ending {
         const bitcoin::Transaction p = made_elsewhere();
         st.world.add(p, false);
         st.show();
         st.refresh();
         return st.replace(Txid::of(p), BumpKind::speed_up, 20);
       },
       false,
       {"ATENCIÓN: este pago no se hizo en este equipo", "  " + OUTSIDE + "  0.00200000 BTC\n",
        "  " + reference().address(1, 5) + "  0.00797", "BTC (cambio, de esta wallet)\n"}},

      {"made-up descendants that would push the fee past 2000 sat/vB",
       [](Stage& st) -> Ending {
         const Payment p = st.pay("0.002", "2");
         const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(p.tx.hex));
         const bitcoin::Transaction extra = made_up(THIEF, 700000, 0xd1);
         st.world.add(extra, false);
         st.world.add(child_of(tx, extra), false);
         st.show();
         st.refresh();
         return st.replace(p.tx.txid, BumpKind::speed_up, 20);
       },
       true,
       {"sin pasar del máximo de 2000 sat/vB", "para superar la comisión de 1 transacción posterior",
        "No se ha firmado nada"}},

      {"made-up descendants below the cap: the confirmation says what they cost",
       [](Stage& st) -> Ending {
         const Payment p = st.pay("0.002", "2");
         const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(p.tx.hex));
         const bitcoin::Transaction extra = made_up(THIEF, 5000, 0xd2);
         st.world.add(extra, false);
         st.world.add(child_of(tx, extra), false);
         st.show();
         st.refresh();
         std::optional<Bump> b;
         Ending e = st.replace(p.tx.txid, BumpKind::speed_up, 20, &b);
         if (b) {
           // What nodes ask: the original's 282, the child's 204 000 and
           // 1 sat/vB of the estimated 141 vB. Without the child, 20 sat/vB
           // of those 141 (2 820) would do: the rest outbids the child.
           EXPECT_EQ(b->r.tx.fee, 282 + 204000 + 141);
           EXPECT_EQ(b->r.outbid_fees, b->r.tx.fee - 2820);
           EXPECT_THAT(e.text, HasSubstr("De la comisión nueva, " + btc(b->r.outbid_fees) + " BTC son para superar"));
         }
         return e;
       },
       false,
       {"Sustituye también 1 transacción posterior sin confirmar", "Atención: comisión alta",
        "Pagos a otras direcciones:\n  " + OUTSIDE + "  0.00200000 BTC\n"}},

      {"a coin added to the speed-up whose value is a lie",
       [](Stage& st) -> Ending {
         // Change of 700 sat: too small to pay a higher fee, so a confirmed
         // coin must be added, and the one there is said to be worth ten times
         // what its transaction says.
         const Payment p = st.pay("0.00999159", "1");
         EXPECT_EQ(p.tx.change, 700);
         st.world.lie_about_value(bitcoin::txid(FUND_C), 0, 3000000);
         st.show();
         st.refresh();
         return st.replace(p.tx.txid, BumpKind::speed_up, 20);
       },
       true,
       {"El servicio ha dado datos erróneos sobre la moneda " + bitcoin::txid(FUND_C) + ":0",
        "valor 3000000 sat, pero la transacción dice 300000 sat", "No se ha firmado nada"}},

      {"a coin a pending payment spends is still listed as spendable",
       [](Stage& st) -> Ending {
         const Payment p = st.pay("0.00999159", "1");
         // A second payment spends coin C; no refresh has seen it, so the
         // services still list C.
         const Payment q = st.prepare("0.001", "10");
         EXPECT_EQ(q.coins.at(0).txid, Txid::of(FUND_C));
         st.session.sent(st.session.send_task(q)());
         return st.replace(p.tx.txid, BumpKind::speed_up, 20);
       },
       true,
       {"Saldo insuficiente para acelerar el pago"}},

      {"a replacement's change while another payment is pending takes a fresh index",
       [](Stage& st) -> Ending {
         // Sent everything elsewhere; a coin at receive 3 comes in, and a
         // payment from coin C holds change index 0 while pending.
         const bitcoin::Transaction p = made_elsewhere(0, true);
         const bitcoin::Transaction d = made_up(reference().address(0, 3), 200000, 0xd3);
         st.world.add(p, false);
         st.world.add(d, true);
         st.show();
         st.refresh();
         const Payment q = st.prepare("0.001", "10");
         EXPECT_EQ(q.coins.at(0).txid, Txid::of(FUND_C));
         EXPECT_EQ(q.change_index, 0u);
         st.session.sent(st.session.send_task(q)());
         std::optional<Bump> b;
         Ending e = st.replace(Txid::of(p), BumpKind::speed_up, 20, &b);
         if (b) {
           EXPECT_EQ(b->r.added.size(), 1u);
           if (!b->r.added.empty()) {
             EXPECT_EQ(b->r.added[0].txid, Txid::of(d)) << "never the coin the pending payment spends";
           }
           EXPECT_EQ(b->payment.change_index, 1u) << "never the pending payment's change address";
         }
         return e;
       },
       false,
       {"  " + reference().address(1, 1) + "  ", "(cambio, de esta wallet)", "  " + OUTSIDE + "  0.00999"}},

      {"a refused replacement broadcast, then a normal payment goes through",
       [](Stage& st) -> Ending {
         const Payment p = st.pay("0.002", "2");
         std::optional<Bump> b;
         const Ending confirmation = st.replace(p.tx.txid, BumpKind::speed_up, 20, &b);
         EXPECT_FALSE(confirmation.refused) << confirmation.text;
         if (!b) return confirmation;
         st.services->refuse_broadcasts("insufficient fee, rejecting replacement");
         std::string refusal;
         try {
           st.session.sent(st.session.send_task(b->payment)());
         } catch (const ValueError& e) {
           refusal = e.what();
         }
         EXPECT_FALSE(st.session.sending());
         EXPECT_EQ(st.session.record().find(b->r.tx.txid), nullptr);
         st.services->refuse_broadcasts("");
         const std::size_t before = st.services->broadcasts().size();
         const Payment next = st.prepare("0.001", "10");
         EXPECT_NO_THROW(st.session.sent(st.session.send_task(next)()));
         EXPECT_EQ(st.services->broadcasts().size(), before + 1);
         EXPECT_NE(st.session.record().find(next.tx.txid), nullptr);
         return Ending{true, refusal};
       },
       true,
       {"insufficient fee, rejecting replacement"}},

      {"every service answers 32 MiB of [[[[...",
       [](Stage& st) -> Ending {
         fake::TestServer server;
         // Chunked, so that no length announced up front gives the lie
         // away: the wallet has to read its way to a bound.
         const auto nest = [](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
             if (offset >= (32u << 20)) {
               sink.done();
               return true;
             }
             const std::string chunk(64u << 10, '[');
             return sink.write(chunk.data(), chunk.size());
           });
         };
         server.http().Get(R"(/.*)", nest);
         server.http().Post(R"(/.*)", nest);
         server.start();
         Session s(http_services(fake::endpoints(server.url("/wallet/api/"), server.url("/api"))));
         s.open(secret_of(ABANDON));
         try {
           (*s.refresh_task())();
           ADD_FAILURE() << "the refresh went through";
         } catch (const std::exception& e) {
           EXPECT_TRUE(test_memory::peak_below(200)) << test_memory::peak_rss_mib() << " MiB at the peak";
           return Ending{true, e.what()};
         }
         (void)st;
         return Ending{};
       },
       // Read as it arrives, the answer is refused at its first bytes: no
       // summary of an address opens with "[".
       true,
       {"Respuesta del explorador no válida: se esperaba un objeto"}},
  };

  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    Stage stage;
    const std::size_t broadcasts = stage.services->broadcasts().size();
    const Ending end = lie.play(stage);
    EXPECT_EQ(end.refused, lie.refused) << end.text;
    for (const std::string& s : lie.shows) EXPECT_THAT(end.text, HasSubstr(s));
    // Nothing a lie asked for reached the network: whatever was broadcast
    // is a payment of this wallet that the case made on purpose.
    for (std::size_t i = broadcasts; i < stage.services->broadcasts().size(); ++i) {
      const bitcoin::Transaction tx = bitcoin::parse(bitcoin::from_hex(stage.services->broadcasts()[i]));
      for (const auto& out : tx.outputs) EXPECT_NE(out.script, bitcoin::address_to_script(THIEF));
    }
  }
}

}  // namespace
}  // namespace wallet
