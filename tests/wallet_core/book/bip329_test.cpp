// BIP-329 label files: a table of lines (kept, passed over, malformed, cut),
// the file the wallet writes, and a round trip through a restored wallet.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "wallet_core/session_fixture.h"

namespace wallet::session_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the reading, applying and writing of label lines first as plain functions over text and a
// LabelStore, then through a Session with files on disk. The plain tests share the constants below
// and scope(), which decides what counts as this wallet's. The Session tests go through
// plan_label_import and then import_labels, and compare whole LabelStore values before and after,
// so a stray change to another label shows as well. Refusals arrive as ValueError, told apart by a
// fragment of their Spanish message.
const std::string OURS_TX = std::string(64, 'a');
const std::string OTHER_TX = std::string(64, 'b');
const std::string OURS_ADDR = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";
const std::string ORIGIN = "wpkh([73c5da0a/84'/0'/0'])";

// Both answers are exact comparisons with one address and one transaction id. The upper-case
// address row in the table is therefore kept only if the reader lowers the address before it asks.
LabelScope scope() {
  return {ORIGIN, [](const std::string& a) { return a == OURS_ADDR; },
          [](const Txid& t) { return t.hex() == OURS_TX; }};
}

// Takes a string and not a char because a letter such as "é" is two bytes in UTF-8, which
// std::string(n, c) could not repeat.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An import as the window makes it when the user agrees: planned, then taken.
LabelImport import_file(Session& session, const std::filesystem::path& file) {
  // A refusal here throws before import_labels is reached, so the tests that expect an error can
  // also expect the labels to be unchanged.
  const LabelImportPlan plan = session.plan_label_import(file);
  session.import_labels(plan);
  return plan.found();
}

// The first three are results of a read that succeeds: a change, or one more on a counter. The
// last is an exception that refuses the whole file, so the loop below handles it apart.
enum class Outcome { kept, unknown_type, other_wallet, malformed };

// Each row is one line of a file with the outcome expected of it. To add a case, add a row; the
// loop chooses the checks from its outcome.
TEST(Bip329Test, EachLineIsKeptPassedOverOrRefused) {
  const struct {
    std::string line;
    Outcome outcome;
    // Needed on each row marked kept, since the loop dereferences it there; the other rows leave
    // it empty.
    std::optional<LabelChange> change = std::nullopt;
    // Set when the label is longer than the wallet keeps. The row with 300 "é" comes back as 255
    // of them, so the limit counts characters and not bytes (255 of them are 510 bytes).
    bool cut = false;
  } cases[] = {
      // Kept.
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "Nómina"})", Outcome::kept,
       LabelChange{*Txid::from_hex(OURS_TX), "Nómina", std::nullopt}},
      {R"({"type":"tx","ref":")" + upper_case(OURS_TX) + R"j(","label":"x","origin":"wpkh([73C5DA0A/84h/0h/0h])"})j",
       Outcome::kept, LabelChange{*Txid::from_hex(OURS_TX), "x", std::nullopt}},
      {R"({"type": "addr", "ref": ")" + OURS_ADDR + R"(", "label": "Donaciones"})", Outcome::kept,
       LabelChange{OURS_ADDR, "Donaciones", std::nullopt}},
      {R"({"type": "addr", "ref": ")" + upper_case(OURS_ADDR) + R"(", "label": "Mayúsculas"})", Outcome::kept,
       LabelChange{OURS_ADDR, "Mayúsculas", std::nullopt}},
      {R"({"type": "output", "ref": ")" + OURS_TX + R"(:1", "label": "Moneda", "spendable": false})", Outcome::kept,
       LabelChange{Outpoint{*Txid::from_hex(OURS_TX), 1}, "Moneda", false}},
      {R"({"type": "output", "ref": ")" + OURS_TX + R"(:2", "spendable": true})", Outcome::kept,
       LabelChange{Outpoint{*Txid::from_hex(OURS_TX), 2}, std::nullopt, true}},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "x", "height": 800000, "rate": {"EUR": 61000.5}})",
       Outcome::kept, LabelChange{*Txid::from_hex(OURS_TX), "x", std::nullopt}},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": ")" + repeat("é", 300) + R"("})", Outcome::kept,
       LabelChange{*Txid::from_hex(OURS_TX), repeat("é", 255), std::nullopt}, true},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "dos\nlíneas"})", Outcome::kept,
       LabelChange{*Txid::from_hex(OURS_TX), "dos líneas", std::nullopt}},
      // Kinds the wallet does not keep.
      {R"({"type": "pubkey", "ref": "0283409659355b6d1cc3c32decd5d561abaac86c37a353b52895a5e6c196d6f448", "label": "k"})",
       Outcome::unknown_type},
      {R"({"type": "input", "ref": ")" + OURS_TX + R"(:0", "label": "Input"})", Outcome::unknown_type},
      {R"({"type": "xpub", "ref": "xpub661MyMwAqRbc", "label": "x"})", Outcome::unknown_type},
      {R"({"type": "TX", "ref": ")" + OURS_TX + R"("})", Outcome::unknown_type},
      {R"({"type": "silent", "ref": 5, "label": 7})", Outcome::malformed},  // "ref" is checked first
      // Another wallet's.
      {R"({"type": "tx", "ref": ")" + OTHER_TX + R"(", "label": "x"})", Outcome::other_wallet},
      {R"({"type": "output", "ref": ")" + OTHER_TX + R"(:0", "spendable": false})", Outcome::other_wallet},
      {R"({"type": "addr", "ref": "bc1q34aq5drpuwy3wgl9lhup9892qp6svr8ldzyy7c", "label": "x"})", Outcome::other_wallet},
      {R"({"type": "addr", "ref": "no es una dirección", "label": "x"})", Outcome::other_wallet},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"j(", "label": "x", "origin": "wpkh([d34db33f/84'/0'/0'])"})j",
       Outcome::other_wallet},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"j(", "label": "x", "origin": "wpkh([73c5da0a/84'/0'/1'])"})j",
       Outcome::other_wallet},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"j(", "label": "x", "origin": "tr([73c5da0a/86'/0'/0'])"})j",
       Outcome::other_wallet},
      // Malformed.
      {"not json", Outcome::malformed},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "x")", Outcome::malformed},
      {R"(["tx", ")" + OURS_TX + R"("])", Outcome::malformed},
      {R"("tx")", Outcome::malformed},
      {R"({"ref": ")" + OURS_TX + R"("})", Outcome::malformed},
      {R"({"type": "tx"})", Outcome::malformed},
      {R"({"type": 1, "ref": ")" + OURS_TX + R"("})", Outcome::malformed},
      {R"({"type": "tx", "ref": "f91d0a8a"})", Outcome::malformed},
      {R"({"type": "output", "ref": ")" + OURS_TX + R"("})", Outcome::malformed},
      {R"({"type": "output", "ref": ")" + OURS_TX + R"(:x"})", Outcome::malformed},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": 5})", Outcome::malformed},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "origin": 5})", Outcome::malformed},
      {R"({"type": "output", "ref": ")" + OURS_TX + R"(:0", "spendable": "false"})", Outcome::malformed},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": ")" + std::string(70000, 'x') + R"("})",
       Outcome::malformed},
      {R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "x": )" + repeat("[", 40) + repeat("]", 40) + "}",
       Outcome::malformed},
  };
  for (const auto& c : cases) {
    // Shortened because one row carries a label of 70000 characters, which would drown the failure
    // message.
    SCOPED_TRACE(c.line.substr(0, 200));
    if (c.outcome == Outcome::malformed) {
      // Between good lines, so that the number counts every line.
      const std::string good = cases[0].line;
      try {
        bip329_read(good + "\n\n" + c.line + "\n" + good + "\n", scope());
        // ADD_FAILURE and not FAIL, which would return from the test and leave the remaining rows
        // unchecked.
        ADD_FAILURE() << "taken";
      } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), HasSubstr("La línea 3 del archivo no es válida"));
        EXPECT_THAT(e.what(), HasSubstr("No se ha importado ninguna etiqueta"));
      }
      continue;
    }
    // Ends in CR LF, as files written on Windows do: the carriage return must not make the line
    // malformed.
    const LabelImport got = bip329_read(c.line + "\r\n", scope());
    // A file of one line adds to one counter at most, so the counters that do not belong to the
    // outcome are checked to be zero too.
    EXPECT_EQ(got.unknown_type, c.outcome == Outcome::unknown_type ? 1u : 0u);
    EXPECT_EQ(got.other_wallet, c.outcome == Outcome::other_wallet ? 1u : 0u);
    EXPECT_EQ(got.cut, c.cut ? 1u : 0u);
    if (c.outcome == Outcome::kept) {
      // An ASSERT, because the next line reads element 0 and must not run on an empty list.
      ASSERT_EQ(got.changes.size(), 1u);
      EXPECT_EQ(got.changes[0], *c.change);
    } else {
      EXPECT_TRUE(got.changes.empty());
    }
  }
}

// The file opens with a UTF-8 byte order mark and its last line has no newline; both must be
// accepted. Two lines name the same transaction, so the label that remains shows which was applied
// last.
TEST(Bip329Test, AppliedInOrderAndAnOmittedMemberChangesNothing) {
  LabelStore store;
  const Txid t = *Txid::from_hex(OURS_TX);
  const Outpoint o{t, 1};
  store.set_output(o, "antes");
  // Frozen beforehand so that "spendable": true has something to undo; on a coin never frozen the
  // check below would pass without the line being applied.
  store.set_frozen(o, true);
  store.set_tx(t, "antes");
  const LabelImport found = bip329_read(
      "\xEF\xBB\xBF"
      R"({"type": "output", "ref": ")" +
          OURS_TX +
          R"(:1", "spendable": true})"
          "\n" +
          R"({"type": "tx", "ref": ")" + OURS_TX +
          R"(", "label": "primera"})"
          "\n" +
          R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "segunda"})",
      scope());
  // The result is a new store, and the checks look at that one.
  const LabelStore after = bip329_apply(store, found);
  EXPECT_EQ(after.output(o), "antes") << "no label given: kept";
  EXPECT_FALSE(after.frozen(o));
  EXPECT_EQ(after.tx(t), "segunda");
}

TEST(Bip329Test, TheExportIsOneJsonObjectALineWithTheWalletsOrigin) {
  LabelStore store;
  const Txid t = *Txid::from_hex(OURS_TX);
  store.set_tx(t, "Café");
  store.set_addr(OURS_ADDR, "Donaciones");
  store.set_output(Outpoint{t, 1}, "Moneda");
  store.set_frozen(Outpoint{t, 3}, true);
  EXPECT_EQ(bip329_export(store, ORIGIN),
            R"({"type": "tx", "ref": ")" + OURS_TX + R"(", "label": "Caf\u00e9", "origin": ")" + ORIGIN + "\"}\n" +
                R"({"type": "addr", "ref": ")" + OURS_ADDR + R"(", "label": "Donaciones"})" + "\n" +
                R"({"type": "output", "ref": ")" + OURS_TX + R"(:1", "label": "Moneda", "spendable": true})" + "\n" +
                R"({"type": "output", "ref": ")" + OURS_TX + R"(:3", "spendable": false})" + "\n");
  EXPECT_EQ(bip329_export(LabelStore{}, ORIGIN), "");
  // What it writes, it reads back whole.
  EXPECT_EQ(bip329_apply(LabelStore{}, bip329_read(bip329_export(store, ORIGIN), scope())), store);
}

// Ties the ORIGIN written by hand above to what an account reports for itself, so the plain tests
// use the form the wallet really has.
TEST(Bip329Test, TheReferenceAccountsOriginIsItsMasterFingerprint) { EXPECT_EQ(reference().origin(), ORIGIN); }

// Seven lines are expected in the file: three transactions (A, B and the payment), two addresses,
// the label of coin A and the freeze of coin B.
TEST_F(PaymentTest, AnExportImportedIntoARestoredWalletGivesEverythingBack) {
  const Outpoint coin_a{*Txid::from_hex(TX_A), 0}, coin_b{*Txid::from_hex(TX_B), 0};
  session.label_tx(*Txid::from_hex(TX_A), "Nómina de marzo");
  // Exactly at the limit of 255 characters, so it must come back whole and not be counted as cut.
  session.label_tx(*Txid::from_hex(TX_B), repeat("ü", 255));
  session.label_address(acc.address(0, 2), "Para Ana");
  session.label_address(acc.address(0, 5), "Aún sin usar");
  session.label_coin(coin_a, "Ahorro");
  session.freeze(coin_b, true);
  // A payment with a concept: its label is in the export too.
  std::optional<PaymentPlan> p = session.plan_payment({OUTSIDE, "0.001", false, "10", "Cena"});
  // Read from the inside out: the check runs, its result is signed, the signed payment is sent,
  // and sent() takes the outcome into the session.
  const Sent sent = session.sent(session.send_task(*session.sign_payment((*session.check_task(*p))()))());
  // Taken after the payment, so that its "Cena" label is part of what the restored wallet must
  // match.
  const LabelStore before = session.labels();
  ASSERT_EQ(before.txs().size(), 3u);

  const std::filesystem::path file = home.path() / "etiquetas.jsonl";
  EXPECT_EQ(session.export_labels(file), 7u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: labels are private, so only the
  // owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same phrase restored on a fresh computer, once the services show
  // the payment.
  const std::string change_addr = acc.address(1, 0);
  // The payment as the services would report it: 1000000 in, 100000 to the payee and 898590 back
  // as change, which leaves a fee of 1410.
  Json spend = {
      {"txid", sent.txid.hex()},
      {"vin", Json::array({{{"prevout", {{"value", 1000000}, {"scriptpubkey_address", acc.address(0, 0)}}}}})},
      {"vout", Json::array({{{"value", 100000}, {"scriptpubkey_address", OUTSIDE}},
                            {{"value", 1000000 - 100000 - 1410}, {"scriptpubkey_address", change_addr}}})},
      {"status", {{"confirmed", false}}}};
  Json report_a = receipt(TX_A, acc.address(0, 0), 1000000, 1700000000);
  // The payment has spent the coin received here, so the address keeps its history but no unspent
  // output.
  report_a["utxos"] = Json::array();
  report_a["txs"].push_back(spend);
  services->set_report(acc.address(0, 0), report_a);
  services->set_report(change_addr, {{"used", true}, {"utxos", Json::array()}, {"txs", Json::array({spend})}});
  // Points HOME at an empty folder before the second session exists, so it cannot find the first
  // wallet's files. The exported file is still read from the first folder, through the path built
  // above.
  TempHome fresh;
  Session restored(services);
  restored.open(secret_of(ABANDON));
  EXPECT_TRUE(restored.labels().empty());
  // The refresh has to come before the import: a session refuses to import until its first one is
  // applied, and it is how this wallet learns of the payment.
  std::optional<RefreshTask> task = restored.refresh_task();
  restored.apply((*task)());
  const LabelImport found = import_file(restored, file);
  EXPECT_EQ(found.changes.size(), 7u);
  // The counters are unsigned, so a sum of zero means that each is zero.
  EXPECT_EQ(found.unknown_type + found.other_wallet + found.cut, 0u);
  EXPECT_EQ(restored.labels(), before);
  EXPECT_TRUE(restored.labels().frozen(coin_b));
  // And it is kept: the next unlock reads it from the restored wallet's file.
  restored.lock();
  restored.open(secret_of(ABANDON));
  EXPECT_EQ(restored.labels(), before);
}

// Each refusal is followed, at once or at the end, by a comparison with the labels from before.
// The last import takes the very file the link pointed to, which shows that the link and not the
// content was refused.
TEST_F(PaymentTest, AnImportIsAllOrNothingAndReadsOnlyAPlainFileOfBoundedSize) {
  session.label_tx(*Txid::from_hex(TX_A), "queda");
  const LabelStore before = session.labels();
  const std::filesystem::path file = home.path() / "etiquetas.jsonl";
  // The second line lacks its closing brace. The first is good and would be taken if lines were
  // applied as they are read. The stream is a temporary, closed at the end of the statement, so
  // the text is on disk before the import.
  std::ofstream(file) << R"({"type": "tx", "ref": ")" << TX_B << R"(", "label": "nueva"})"
                      << "\n"
                      << R"({"type": "tx", "ref": ")" << TX_A << "\"\n";
  try {
    import_file(session, file);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("La línea 2"));
  }
  EXPECT_EQ(session.labels(), before);
  // Reads the saved labels back from disk, since a half-taken import could reach the file while
  // the session in memory looks unchanged.
  EXPECT_EQ(load_labels(SealKey(acc, LABELS_PURPOSE)), before);

  // Never through a link, nor a file above the bound.
  std::ofstream(file, std::ios::trunc) << R"({"type": "tx", "ref": ")" << TX_B << R"(", "label": "nueva"})"
                                       << "\n";
  const std::filesystem::path link = home.path() / "enlace.jsonl";
  std::filesystem::create_symlink(file, link);
  try {
    import_file(session, link);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("No es un archivo normal"));
  }
  const std::filesystem::path big = home.path() / "grande.jsonl";
  std::ofstream(big) << "";
  // One byte above the bound. The size is set without writing any content.
  std::filesystem::resize_file(big, MAX_LABEL_IMPORT + 1);
  try {
    import_file(session, big);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("demasiado grande"));
  }
  EXPECT_THROW(import_file(session, home.path() / "no_existe.jsonl"), ValueError);
  EXPECT_EQ(session.labels(), before);

  EXPECT_EQ(import_file(session, file).changes.size(), 1u);
  EXPECT_EQ(session.labels().tx(*Txid::from_hex(TX_B)), "nueva");
}

// Follows one file through four plans' worth of rules: counting touches nothing, a plan goes stale
// when labels change, a new plan is accepted, and locking ends a plan.
TEST_F(PaymentTest, AnImportIsCountedBeforeItIsTakenAndTakenOnlyOverWhatWasCounted) {
  const Outpoint coin_a{*Txid::from_hex(TX_A), 0}, coin_b{*Txid::from_hex(TX_B), 0};
  // Coin A must start out frozen, or the file's "spendable": true would change nothing and there
  // would be no thaw to count.
  session.freeze(coin_a, true);
  const LabelStore before = session.labels();
  const std::filesystem::path file = home.path() / "etiquetas.jsonl";
  // Thaws coin A, freezes coin B, says the same twice of A (counted once),
  // and labels a payment.
  std::ofstream(file) << R"({"type": "output", "ref": ")" << TX_A << R"(:0", "spendable": true})" << "\n"
                      << R"({"type": "output", "ref": ")" << TX_B << R"(:0", "spendable": false})" << "\n"
                      << R"({"type": "output", "ref": ")" << TX_A << R"(:0", "spendable": true})" << "\n"
                      << R"({"type": "tx", "ref": ")" << TX_B << R"(", "label": "Cobro"})" << "\n";
  const LabelImportPlan plan = session.plan_label_import(file);
  // All four lines are listed, the repeated one included, while thaws() counts coins whose state
  // would change: A once, although two lines thaw it.
  EXPECT_EQ(plan.found().changes.size(), 4u);
  EXPECT_EQ(plan.thaws(), 1u);
  EXPECT_EQ(plan.freezes(), 1u);
  EXPECT_EQ(session.labels(), before) << "counting changes nothing";
  EXPECT_EQ(load_labels(SealKey(acc, LABELS_PURPOSE)), before);

  // The labels changed since it was counted: taken no more.
  session.label_tx(*Txid::from_hex(TX_A), "Nómina");
  const LabelStore changed = session.labels();
  try {
    session.import_labels(plan);
    ADD_FAILURE() << "taken over labels it was not counted against";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("vuelve a importar"));
  }
  // Compared with the labels after the new "Nómina", not with the first copy: the refused import
  // must not undo that edit either.
  EXPECT_EQ(session.labels(), changed);

  // Counted again and taken.
  const LabelImportPlan again = session.plan_label_import(file);
  // Still one, because the edit in between touched a transaction label and not the freeze of coin
  // A.
  EXPECT_EQ(again.thaws(), 1u);
  session.import_labels(again);
  EXPECT_FALSE(session.labels().frozen(coin_a));
  EXPECT_TRUE(session.labels().frozen(coin_b));
  EXPECT_EQ(session.labels().tx(*Txid::from_hex(TX_B)), "Cobro");
  // The file names transaction B only, so the label given to A by hand survives the import.
  EXPECT_EQ(session.labels().tx(*Txid::from_hex(TX_A)), "Nómina");
  // A file that changes nothing about frozen coins counts none.
  const LabelImportPlan quiet = session.plan_label_import(file);
  // Coin A is already thawed and coin B already frozen by the import above, so the same file now
  // changes neither.
  EXPECT_EQ(quiet.thaws() + quiet.freezes(), 0u);
  // Nor is a plan taken across a lock.
  session.lock();
  EXPECT_THROW(session.import_labels(quiet), ValueError);
}

// Walks through the states in order: locked, where both import and export are refused, then open
// but not yet refreshed, where import still is. The file is empty, so no line in it can be the
// cause.
TEST_F(SessionTest, ImportWaitsForTheFirstRefreshAndTheUnlock) {
  const std::filesystem::path file = home.path() / "etiquetas.jsonl";
  std::ofstream(file) << "";
  EXPECT_THROW(import_file(session, file), ValueError);
  EXPECT_THROW(session.export_labels(file), ValueError);
  session.open(secret_of(ABANDON));
  try {
    import_file(session, file);
    FAIL();
  } catch (const ValueError& e) {
    // The message is checked here to tell this refusal from the one for a locked session, which is
    // a ValueError too.
    EXPECT_THAT(e.what(), HasSubstr("primera actualización"));
  }
}

}  // namespace
}  // namespace wallet::session_test
