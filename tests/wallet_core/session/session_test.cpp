// The session without any widget: creating and opening the wallet file,
// locking, refreshing, receiving and paying, against services that live in
// the test process. Also the typed values it hands to the window.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using ::testing::HasSubstr;
using namespace session_test;

// ---------------------------------------------------------- wallet file ----

TEST_F(SessionTest, ExistsOnlyForAValuePresentAndNotEmpty) {
  // The first assertion runs in a HOME where no wallet was made, so exists() has to answer false
  // for a missing file without creating the data directory as a side effect.
  EXPECT_FALSE(Session::exists());
  EXPECT_FALSE(std::filesystem::exists(DATA_DIR())) << "asking creates nothing";
  // Each of these is readable JSON but carries nothing: an empty object or array, null, false,
  // zero or an empty string. exists() must treat them like a missing file.
  for (const char* text : {"{}", "null", "[]", "false", "0", "\"\""}) {
    write_file(text);
    EXPECT_FALSE(Session::exists()) << text;
  }
  // One non-empty value of any kind is enough here, even though it is no encrypted box. The shape
  // is judged later, by unlock, which refuses "[1, 2]" with its own message.
  for (const char* text : {"{\"a\": 1}", "[1]", "true", "7", "\"x\""}) {
    write_file(text);
    EXPECT_TRUE(Session::exists()) << text;
  }
  // JSON cut off half way is neither present nor absent. Answering false would make a damaged
  // wallet look like no wallet, so exists() has to throw.
  write_file("{\"v\": 1,");
  EXPECT_THROW(Session::exists(), ValueError);
}

TEST_F(SessionTest, CreateChecksInOrderAndWritesNothingOnARefusal) {
  struct Case {
    const char* why;
    std::string phrase, pw, repeat, message;
  };
  // The first case is wrong in three ways at once (phrase, length, repetition), so its message
  // fixes the order: phrase before password. Replacing the final "about" by "above" keeps every
  // word in the BIP39 list, which leaves the checksum as the reason for refusal. "ñ" takes 2 bytes
  // in UTF-8 and the emoji 4, so seven of them reach 14 and 28 bytes; a length counted in bytes
  // would let both through the minimum of 8.
  const Case cases[] = {
      {"invalid phrase before any password problem", "esto no es una frase", "corta", "otra",
       "Frase semilla no válida"},
      {"checksum mismatch", ABANDON.substr(0, ABANDON.size() - 5) + "above", "12345678", "12345678",
       "Frase semilla no válida"},
      {"7 characters", ABANDON, "1234567", "1234567", BAD_PASSWORD},
      {"same length, other repetition", ABANDON, "12345678", "12345679", BAD_PASSWORD},
      {"a trailing space counts", ABANDON, "12345678 ", "12345678", BAD_PASSWORD},
      {"7 code points in 14 bytes", ABANDON, "ñññññññ", "ñññññññ", BAD_PASSWORD},
      {"7 code points in 28 bytes", ABANDON, "😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀", BAD_PASSWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      session.create(c.phrase, "pp", c.pw, c.repeat);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Checked inside the loop, so a case that writes a file before refusing fails under its own
    // trace.
    EXPECT_FALSE(std::filesystem::exists(WALLET_FILE()));
  }
  EXPECT_FALSE(session.is_open());
}

TEST_F(SessionTest, CreateStoresThePhraseNormalisedAndThePassphraseAsTyped) {
  // Twelve words with mixed case, leading and doubled spaces, a tab and line breaks. Normalising
  // must reduce them to the lower-case, single-spaced ABANDON.
  const std::string typed =
      "  ABANDON abandon\nABANDON  abandon\tabandon abandon\n"
      "abandon Abandon abandon abandon abandon ABOUT \n";
  // Eight emoji are the shortest password that passes, the counterpart of the seven refused above.
  // The passphrase keeps its outer spaces and capitals because it enters the BIP39 seed: any
  // tidying would lead to different addresses.
  const WalletSecret made = session.create(typed, " Mi Frase ñ ", "😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀");
  EXPECT_EQ(std::string_view(made.phrase), ABANDON);
  EXPECT_EQ(std::string_view(made.passphrase), " Mi Frase ñ ");
  EXPECT_FALSE(session.is_open()) << "creating does not open";
  // The file keeps its format: the box, and inside it {"m", "p"} in that order.
  const Json box = load_wallet();
  // Comparing the dumped text instead of the values makes the order of the members count too.
  EXPECT_EQ(dump_json(decrypt_secret(box, "😀😀😀😀😀😀😀😀")), dump_json(Json{{"m", ABANDON}, {"p", " Mi Frase ñ "}}));
  // Seven of the eight emoji must not open the box: the password counts in full, with no cut at
  // some length.
  EXPECT_THROW(decrypt_secret(box, "😀😀😀😀😀😀😀"), ValueError);
}

TEST_F(SessionTest, UnlockOpensWithTheRightPasswordOnly) {
  session.create(ABANDON, "", "contraseña segura", "contraseña segura");
  try {
    // The two passwords look alike on screen but differ in bytes: the Latin "a" is 61 in UTF-8,
    // the Cyrillic one D0 B0. No folding of similar letters may happen before the key is derived.
    session.unlock("contraseña segurа");  // a Cyrillic "а" at the end
    ADD_FAILURE() << "a wrong password opened the wallet";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Contraseña incorrecta");
  }
  // A refused attempt leaves the session closed but usable; the same object is unlocked just
  // below.
  EXPECT_FALSE(session.is_open());

  session.unlock("contraseña segura");
  // Fatal on failure, since the next lines dereference the account and the secret.
  ASSERT_TRUE(session.is_open());
  EXPECT_EQ(session.account()->address(0, 0), BIP84_RECEIVE_0);
  ASSERT_NE(session.secret(), nullptr);
  EXPECT_EQ(std::string_view(session.secret()->phrase), ABANDON);
  EXPECT_EQ(std::string_view(session.secret()->passphrase), "");
}

TEST_F(SessionTest, SecretsOfOtherShapes) {
  // No "p": the empty passphrase. A stored passphrase: that account.
  save_wallet(encrypt_secret({{"m", ABANDON}}, "contraseña segura"));
  // read_secret decrypts from the file without opening the session, so the stored shape can be
  // checked on its own.
  EXPECT_EQ(std::string_view(session.read_secret("contraseña segura").passphrase), "");
  save_wallet(encrypt_secret({{"m", ABANDON}, {"p", "TREZOR"}}, "contraseña segura"));
  session.unlock("contraseña segura");
  // The expected address comes from an Account built directly from phrase and passphrase, which
  // shows that unlock passes the stored "p" on to the derivation instead of dropping it.
  EXPECT_EQ(session.account()->address(0, 0), Account(ABANDON, "TREZOR").address(0, 0));
  session.lock();

  EXPECT_FALSE(session.is_open());
}

TEST_F(SessionTest, DamagedOrMissingFileIsToldInWords) {
  const std::string pw = "contraseña segura";
  const Json box = encrypt_secret({{"m", ABANDON}, {"p", ""}}, pw);
  // Works on a copy, so the sound box stays whole for the cases that follow.
  auto without = [&](const char* name) {
    Json b = box;
    b.erase(name);
    return b;
  };
  Json salt_number = box;
  salt_number["salt"] = 5;
  // Three layers are damaged in turn: the members of the box, the secret inside it, and the file
  // itself. Each must give a ValueError with its own sentence and not an error from the JSON
  // library.
  const struct {
    const char* why;
    std::function<void()> write;
    std::string message;
  } cases[] = {
      {"no \"salt\"", [&] { save_wallet(without("salt")); }, "El archivo de la wallet está dañado: falta \"salt\"."},
      {"no \"n\"", [&] { save_wallet(without("n")); }, "El archivo de la wallet está dañado: falta \"n\"."},
      {"\"salt\" not text", [&] { save_wallet(salt_number); },
       "El archivo de la wallet está dañado: \"salt\" no es texto."},
      {"not an object", [&] { write_file("[1, 2]"); },
       "El archivo de la wallet está dañado: no contiene una caja cifrada."},
      {"a secret without \"m\"",
       [&] {
         // Sealed with the right password, so decryption succeeds and the refusal can come only
         // from the content. The same holds for the other damaged secrets below.
         save_wallet(encrypt_secret({{"p", ""}}, pw));
       },
       "El archivo de la wallet está dañado: el secreto guardado no tiene la frase semilla (\"m\")."},
      {"a phrase that is no text",
       [&] {
         save_wallet(encrypt_secret({{"m", 12}}, pw));
       },
       "El archivo de la wallet está dañado: el secreto guardado tiene una frase (\"m\") que no es texto."},
      {"a passphrase that is no text",
       [&] {
         save_wallet(encrypt_secret({{"m", ABANDON}, {"p", false}}, pw));
       },
       "El archivo de la wallet está dañado: el secreto guardado tiene una passphrase (\"p\") que no es texto."},
      {"a secret that is no object", [&] { save_wallet(encrypt_secret(Json::array({ABANDON}), pw)); },
       "El archivo de la wallet está dañado: el secreto guardado no es un objeto."},
      {"the file is gone", [] { std::filesystem::remove(WALLET_FILE()); }, "No se encuentra el archivo de la wallet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case starts from a sound file again; otherwise the damage, or the removal, done by one
    // case would carry over to the next.
    save_wallet(box);
    c.write();
    try {
      session.unlock(pw);
      ADD_FAILURE() << "opened";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(session.is_open());
  }
}

TEST_F(SessionTest, NewPhrasesAreValidAndDiffer) {
  const bitcoin::SecureString a = Session::new_phrase(), b = Session::new_phrase();
  EXPECT_TRUE(valid_mnemonic(std::string(a.data(), a.size())));
  // Eleven spaces separate twelve words.
  EXPECT_EQ(std::count(a.begin(), a.end(), ' '), 11);
  // Twelve words carry 128 bits of entropy, so two equal phrases would mean a broken random
  // source, not chance.
  EXPECT_NE(std::string_view(a), std::string_view(b));
}

// -------------------------------------------------- refresh and receive ----

TEST_F(SessionTest, RefreshGivesStateBalanceAndFeesAndApplyKeepsThem) {
  EXPECT_FALSE(session.refresh_task().has_value()) << "nothing to refresh while locked";
  session.open(secret_of(ABANDON));
  const Snapshot s = refresh();
  EXPECT_EQ(s.state.utxos.size(), 2u);
  // One past the highest used receiving index: address 2 has been used, so the next is 3.
  EXPECT_EQ(s.state.next.at(RECEIVE), 3u);
  // The total comes first, then the unconfirmed part of it: 1000000 + 500000 = 1500000, of which
  // the second coin's 500000 is unconfirmed.
  EXPECT_EQ(s.balance, (Balance{1500000, 500000}));
  // The fields run fast, normal, slow, economy.
  EXPECT_EQ(s.checked_fees(), (FeeEstimates{20, 10, 5, 2}));
  ASSERT_TRUE(session.state().has_value());
  EXPECT_EQ(*session.state(), s.state);
  EXPECT_EQ(session.fees(), s.fees);
}

TEST_F(SessionTest, UnusableFeeAnswerKeepsTheStateAndTheLastEstimates) {
  session.open(secret_of(ABANDON));
  refresh();
  // The coins change in the same refresh that brings the unusable fees, so the test can tell a
  // state that was replaced from estimates that were kept.
  services->set_report(acc.address(0, 2), Json{{"used", false}});
  services->set_fees({{"fast", 20}, {"slow", 5}, {"economy", 2}});
  const Snapshot s = refresh();
  // Bad fees do not make the task throw. The snapshot arrives without estimates, and the reason
  // surfaces when checked_fees() is asked for them.
  EXPECT_FALSE(s.fees.has_value());
  try {
    s.checked_fees();
    ADD_FAILURE() << "no estimates, no failure";
  } catch (const AnswerError& e) {
    EXPECT_THAT(e.what(), HasSubstr("\"normal\""));
  }
  EXPECT_EQ(session.state()->utxos.size(), 1u) << "the new state is kept";
  EXPECT_EQ(session.fees(), (FeeEstimates{20, 10, 5, 2})) << "the last usable estimates stay";
}

TEST_F(SessionTest, FailedRefreshThrowsFromTheTaskAndChangesNothing) {
  session.open(secret_of(ABANDON));
  const Snapshot before = refresh();
  services->fail_with("sin red");
  std::optional<RefreshTask> task = session.refresh_task();
  ASSERT_TRUE(task.has_value());
  // The failure leaves the task before there is a snapshot to apply, which is why the session
  // still holds the earlier state.
  EXPECT_THROW((*task)(), NetworkError);
  EXPECT_EQ(*session.state(), before.state);
}

TEST_F(SessionTest, LockWipesTheSecretKeepsTheStateAndLetsARunningTaskFinish) {
  session.open(secret_of(ABANDON));
  refresh();
  session.show_receive(5);
  // Taken before the lock, because a locked session hands out no task; it is run further down,
  // once the keys are gone.
  std::optional<RefreshTask> task = session.refresh_task();
  // A weak pointer, so that the test itself does not keep the account alive. With a shared one,
  // expired() below could not become true.
  const std::weak_ptr<const Account> opened = session.account();
  session.lock();
  EXPECT_FALSE(session.is_open());
  EXPECT_EQ(session.account(), nullptr);
  // The task holds the account's public side only: the private keys are
  // gone (and wiped) now, not when the task ends.
  EXPECT_TRUE(opened.expired());
  EXPECT_EQ(session.secret(), nullptr);
  EXPECT_TRUE(session.state().has_value());
  EXPECT_EQ(session.receive_index(), 5u);
  EXPECT_FALSE(session.refresh_task().has_value());
  // The task still derives every address; its result applies while locked.
  services->set_report(acc.address(0, 2), Json{{"used", false}});
  session.apply((*task)());
  // One coin instead of two: the task asks the services when it runs, not when it is made, so it
  // sees the report changed after the lock.
  EXPECT_EQ(session.state()->utxos.size(), 1u);
}

TEST_F(SessionTest, ReceiveIndexMovesWithOrWithoutAnOpenAccount) {
  // While locked there is no account to derive an address from, hence no value, but the index is
  // stored all the same.
  EXPECT_EQ(session.show_receive(4), std::nullopt);
  EXPECT_EQ(session.receive_index(), 4u);
  session.open(secret_of(ABANDON));
  EXPECT_EQ(session.show_receive(0), BIP84_RECEIVE_0);
  EXPECT_EQ(session.show_receive(7), acc.address(0, 7));
  EXPECT_EQ(session.receive_index(), 7u);
  EXPECT_EQ(session.tx_page_url(TX_A), "memoria://tx/" + TX_A);
}

// --------------------------------------------------------------- paying ----

TEST_F(PaymentTest, NothingBeforeTheFirstRefreshOrWhileLocked) {
  // Open but never refreshed. The empty fee would be refused with a ValueError if it were read, so
  // getting no value shows that the missing state is noticed first.
  Session fresh(services);
  fresh.open(secret_of(ABANDON));
  EXPECT_FALSE(fresh.plan_payment({OUTSIDE, "0.001", false, ""}).has_value()) << "no state: not even a check";
  // The reverse situation: the fixture's session has a state and the values are good, but there is
  // no account.
  session.lock();
  EXPECT_FALSE(session.plan_payment({OUTSIDE, "0.001", false, "10"}).has_value());
}

TEST_F(PaymentTest, RefusalsInTheOrderOfTheChecks) {
  struct Case {
    const char* why;
    std::string amount, fee;
    bool all;
    std::string message;
  };
  const std::string minimum = "Importe por debajo del mínimo (546 sat) o saldo insuficiente";
  // Cases with two faults fix the order: the rate is read, then the amount, and only then is the
  // rate's range checked. So "mucho" with 0.5 complains about the amount, while send-all with
  // "nada" goes straight to the rate. 100000000000 BTC is 10^19 sat, more than a signed 64-bit
  // integer holds, and must be refused, not wrapped. 1e999 overflows a double yet counts as out of
  // range, not as unreadable.
  const Case cases[] = {
      {"empty fee", "0.001", "", false, "Indica una comisión (sat/vB)"},
      {"unreadable rate", "0.001", "rápida", false, "La comisión no es un número: «rápida»"},
      {"unreadable amount before the out-of-range rate", "mucho", "0.5", false, "El importe no es un número: «mucho»"},
      {"rate just below 1", "0.001", "0.999", false, "Comisión inválida"},
      {"rate just above 2000", "0.001", "2000.01", false, "Comisión inválida"},
      {"rate too large to hold", "0.001", "1e999", false, "Comisión inválida"},
      {"amount out of range", "100000000000", "10", false, "Importe fuera de rango"},
      {"amount with an exponent", "1e3", "10", false, "El importe solo admite cifras y un punto decimal: «1e3»"},
      {"negative amount", "-0.001", "10", false, "El importe solo admite cifras y un punto decimal: «-0.001»"},
      {"more than the coins hold", "0.1", "10", false, "Saldo insuficiente"},
      {"545 sat", "0.00000545", "10", false, minimum},
      {"zero", "0", "10", false, minimum},
      {"send-all does not read the amount", "nada", "0.5", true, "Comisión inválida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      session.plan_payment({OUTSIDE, c.amount, c.all, c.fee});
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(services->broadcasts().empty());
}

TEST_F(PaymentTest, BuildsFromTheLastStateWithTheChangeAfterTheHighestUsed) {
  // prepare() stops short of sending, so no coin turns pending and the later calls in this test
  // choose from the same two coins.
  const Payment p = prepare("0.001", "10");
  EXPECT_EQ(p.to, OUTSIDE);
  EXPECT_EQ(p.tx.amount, 100000);
  // 141 vB at 10 sat/vB.
  EXPECT_EQ(p.tx.fee, 1410);
  // Coin A alone pays: 1000000 - 100000 - 1410 = 898590.
  EXPECT_EQ(p.tx.change, 898590);
  // Equal hex means equal signatures too, so this relies on signing being deterministic. The
  // change goes to index 0 of the change branch, as none has been used yet.
  EXPECT_EQ(p.tx.hex, build_tx(acc, session.state()->utxos, OUTSIDE, 100000, 10, acc.address(1, 0)).hex);
  // Bounds of the rate, the minimum, exact decimal amounts, send-all.
  EXPECT_EQ(prepare("0.001", "1").tx.fee, 141);
  EXPECT_EQ(prepare("0.001", "2000").tx.fee, 282000);
  // The smallest amount accepted, one satoshi above the 545 refused in the previous test.
  EXPECT_EQ(prepare("0.00000546", "10").tx.amount, 546);
  // Exactly the value of coin A, which leaves nothing there for the fee, so the second coin has to
  // join. The amount must still come out as 1000000 to the satoshi.
  EXPECT_EQ(prepare("0.01", "1").tx.amount, 1000000);
  const Payment all = prepare("no se lee", "10", true);
  // Both coins less the fee: 1500000 - 1780, which is 178 vB at 10 sat/vB.
  EXPECT_EQ(all.tx.amount, 1498220);
  EXPECT_EQ(all.tx.change, 0);
}

TEST_F(PaymentTest, SendTaskBroadcastsTheSignedHexAndSentReturnsTheCheckedId) {
  const Payment p = prepare("0.001", "10");
  const Txid id = session.sent(session.send_task(p)()).txid;
  EXPECT_EQ(services->broadcasts(), std::vector<std::string>{p.tx.hex});
  EXPECT_EQ(id, p.tx.txid);
  // From here on the service answers with a fixed id, here the right one in capitals. Ids are
  // compared by value, so it is accepted.
  services->set_txid(upper_case(p.tx.txid.hex()));
  EXPECT_EQ(session.sent(session.send_task(p)()).txid, p.tx.txid) << "the case of the digits does not matter";

  for (const char* bad : {"", "xyz", "0b", "g" /* padded below */}) {
    // Right length with one bad digit at the end, so that the digit check has to refuse it and not
    // the length check.
    const std::string txid = std::string(bad) == "g" ? std::string(63, 'e') + "g" : bad;
    services->set_txid(txid);
    // Running the task does not throw on an unreadable id; the outcome carries the problem back,
    // and sent() raises it.
    const SendOutcome o = session.send_task(p)();
    EXPECT_FALSE(o.txid) << txid;
    EXPECT_THROW(session.sent(o), AnswerError) << txid;
    // The send must end even when sent() throws. If the flag stayed set, plan_payment would go on
    // refusing with a broadcast in flight.
    EXPECT_FALSE(session.sending());
  }
  services->fail_with("bad-txns-inputs-missingorspent");
  try {
    session.sent(session.send_task(p)());
    ADD_FAILURE() << "a rejection was taken for a success";
  } catch (const ValueError& e) {
    // The service's own words reach the caller unchanged, so the user can read why the transaction
    // was rejected.
    EXPECT_STREQ(e.what(), "bad-txns-inputs-missingorspent");
  }
  EXPECT_FALSE(session.sending());
}

// ---------------------------------------------------------- typed values ----

TEST(TxidTest, HexInDisplayOrderBytesInInputOrder) {
  const std::string hex = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";
  const std::optional<Txid> t = Txid::from_hex(hex);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->hex(), hex);
  // Txids are displayed with their bytes reversed: the last hex pair, 3b, is byte 0 and the first,
  // 4a, is byte 31.
  EXPECT_EQ(t->bytes()[0], 0x3b);
  EXPECT_EQ(t->bytes()[31], 0x4a);
  // Capital digits give an equal value, since the comparison is made on the decoded id and not on
  // the text.
  EXPECT_EQ(Txid::from_hex("4A5E1E4BAAB89F3A32518A88C31BC87F618F76673E2CC77AB2127B7AFDEDA33B"), t);
  // A coin can hold no other id: none of these reaches the transaction builder.
  for (const std::string bad :
       {std::string(), hex.substr(1), hex + "0", std::string(63, '0') + "x", std::string(63, '0') + " ",
        std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
    EXPECT_EQ(Txid::from_hex(bad), std::nullopt) << bad;
}

TEST(FeeEstimatesTest, ReadsTheFourNumbersAndNamesWhatIsMissing) {
  // Members may come in any order, whole or decimal, and the unknown "x" is ignored.
  EXPECT_EQ(read_fee_estimates(Json::parse(R"({"economy": 1, "slow": 2.25, "normal": 7, "fast": 12.5, "x": 0})")),
            (FeeEstimates{12.5, 7, 2.25, 1}));
  // A number written as text, "10", is refused just like a missing one, and the message must name
  // the member. Answers that are no object are told as such.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"fast": 20, "slow": 5, "economy": 2})", "\"normal\""},
      {R"({"fast": 20, "normal": "10", "slow": 5, "economy": 2})", "\"normal\""},
      {"[20, 10, 5, 2]", "objeto"},
      {"null", "objeto"},
  };
  for (auto [answer, named] : bad) {
    try {
      read_fee_estimates(Json::parse(answer));
      ADD_FAILURE() << "accepted " << answer;
    } catch (const AnswerError& e) {
      EXPECT_THAT(e.what(), HasSubstr(named)) << answer;
    }
  }
}

TEST(BalanceTest, SumsAllCoinsAndTheUnconfirmedOnes) {
  // No coins give zeros, not a failure.
  EXPECT_EQ(balance_of({}), (Balance{0, 0}));
  // Change counts like received coins: 1000000 + 500000 + 7 in total, and 500000 + 7 for the two
  // unconfirmed ones.
  EXPECT_EQ(
      balance_of({Utxo{as_txid(TX_A), 0, 1000000, RECEIVE, 0, true}, Utxo{as_txid(TX_B), 0, 500000, RECEIVE, 1, false},
                  Utxo{as_txid(TX_B), 1, 7, CHANGE, 0, false}}),
      (Balance{1500007, 500007}));
}

}  // namespace
}  // namespace wallet
