// Labels: what a label may hold, the sealed labels file beside the wallet
// file (read back, unreadable without the seed, a damaged one set aside
// without touching the wallet), and the session keeping them across locks
// and payments.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "wallet_core/session_fixture.h"

namespace wallet::session_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps the bytes as they are on disk, which the exact comparisons of sealed and
// wallet files rely on. A file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// n counts copies of s, not bytes or characters: repeat("ñ", 300) is 300 characters but 600 bytes
// in UTF-8. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The result is dereferenced without a check, so TX_A has to parse as a txid.
const Txid TXID_A = *Txid::from_hex(TX_A);
const Outpoint COIN_A{TXID_A, 0};

// The cut flag tells only of text lost to the 255 limit. Trimming comes before counting, so 255
// letters and three spaces are not cut, and neither is an "x" that loses 36 of its 40 combining
// marks.
TEST(CleanLabelTest, PlainOneLineTextOfAtMost255Characters) {
  const struct {
    std::string in, out;
    bool cut;
  } cases[] = {
      {"Alquiler de marzo", "Alquiler de marzo", false},
      {"  con blancos  ", "con blancos", false},
      {"dos\nlíneas\tcon\rcontroles\x7f", "dos líneas con controles", false},
      {"sin \xe2\x80\xae"
       "inversión",
       "sin inversión", false},                           // U+202E, right-to-left override
      {"mal \xff byte", "mal \xef\xbf\xbd byte", false},  // U+FFFD
      // Format characters (Cf) go, wherever they stand: direction marks,
      // the Arabic letter mark, zero-width space, joiner and non-joiner,
      // word joiner, byte-order mark, soft hyphen, tag characters.
      {"Al\u200equiler\u200f", "Alquiler", false},
      {"\u061cpago", "pago", false},
      {"pa\u200bgo\u200c a\u200d Ana\u2060\ufeff", "pago a Ana", false},
      {"al\u00adqui\u00adler", "alquiler", false},
      {"renta\U000e0001\U000e0065\U000e0073\U000e007f", "renta", false},
      {"\u2066\u2067aislado\u2069\u202a", "aislado", false},
      {"\u200b\u200b  hueco  \u200b", "hueco", false},  // trimmed as if the marks were not there
      // Combining marks: a few per base character stay, more are dropped.
      {"Jose\u0301", "Jose\u0301", false},
      {"Vie\u0323\u0302t", "Vie\u0323\u0302t", false},  // two on one letter, as Vietnamese writes them
      {"a\u0301\u0302\u0303\u0304", "a\u0301\u0302\u0303\u0304", false},
      {"a\u0301\u0302\u0303\u0304\u0305\u0306\u0307b\u0308", "a\u0301\u0302\u0303\u0304b\u0308", false},
      {"1\ufe0f\u20e3", "1\ufe0f\u20e3", false},  // keycap: a variation selector and an enclosing mark
      {"x" + repeat("\u0336", 40), "x\u0336\u0336\u0336\u0336", false},
      {repeat("a", 255), repeat("a", 255), false},
      {repeat("a", 255) + "   ", repeat("a", 255), false},
      {repeat("a", 256), repeat("a", 255), true},
      {repeat("ñ", 300), repeat("ñ", 255), true},  // counted in characters, not bytes
      {repeat("\xf0\x9f\x8d\x95", 256), repeat("\xf0\x9f\x8d\x95", 255), true},
      {"", "", false},
      {"\n\t ", "", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a clean_label that never wrote the flag
    // would fail the row.
    bool cut = !c.cut;
    EXPECT_EQ(clean_label(c.in, &cut), c.out) << c.in;
    EXPECT_EQ(cut, c.cut) << c.in;
  }
}

TEST(LabelStoreTest, SetsRemovesAndReadsBackThroughJson) {
  LabelStore s;
  s.set_tx(TXID_A, "  Nómina\n");
  s.set_addr(BIP84_RECEIVE_0, "Para Ana");
  s.set_output(COIN_A, "Moneda de Ana");
  // Output 7 of the same transaction as COIN_A: freezing must go by the whole outpoint, so COIN_A,
  // which only has a label, stays unfrozen.
  s.set_frozen(Outpoint{TXID_A, 7}, true);
  EXPECT_EQ(s.tx(TXID_A), "Nómina");
  EXPECT_EQ(s.addr(BIP84_RECEIVE_0), "Para Ana");
  EXPECT_TRUE(s.frozen(Outpoint{TXID_A, 7}));
  EXPECT_FALSE(s.frozen(COIN_A));
  // Goes through the written text and not just the Json value, so the escaping and parsing of the
  // accented label are covered too.
  EXPECT_EQ(LabelStore::from_json(parse_json(dump_json(s.to_json()))), s);

  // A blank label is cleaned to an empty one, and setting an empty label removes the entry: txs()
  // ends with size 0, not with an empty string stored under the id.
  s.set_tx(TXID_A, " ");
  s.set_frozen(Outpoint{TXID_A, 7}, false);
  EXPECT_EQ(s.tx(TXID_A), "");
  EXPECT_EQ(s.txs().size(), 0u);
  EXPECT_TRUE(s.frozen_coins().empty());
}

// The bound is on the serialised text, not on the number of labels. Each label here takes 255 x 12
// = 3060 bytes, so the 10000 tries would pass 30 million bytes if nothing stopped them.
TEST(LabelStoreTest, RefusesToGrowPastItsBoundAndStaysAsItWas) {
  LabelStore s;
  const std::string big = repeat("\xf0\x9f\x8d\x95", 255);  // 255 characters written as 12-byte escapes
  std::uint32_t n = 0;
  try {
    for (; n < 10000; ++n) s.set_output(Outpoint{TXID_A, n}, big);
    FAIL() << "no bound";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("demasiadas etiquetas"));
  }
  // n is not advanced when set_output throws, so it equals the number of labels accepted. An equal
  // size shows that the refused one was not left in the store.
  EXPECT_EQ(s.outputs().size(), n);
  EXPECT_LE(dump_json(s.to_json()).size(), LabelStore::MAX_TEXT);
  // Shrinking is always allowed.
  s.set_output(Outpoint{TXID_A, 0}, "");
  s.set_output(Outpoint{TXID_A, 1}, "corta");
}

// Each document is well-formed JSON, so the refusal comes from from_json and not from the parser.
// In order: not an object, another version, no labels, an entry that is no object, a bad txid, an
// output with only a ref and a label, a label that is a number, an unknown type.
TEST(LabelStoreTest, DamagedDocumentsAreRefusedInWords) {
  const std::string id(64, 'a');
  for (const std::string& doc : std::vector<std::string>{
           "[]", "{\"v\": 2, \"labels\": []}", "{\"v\": 1}", "{\"v\": 1, \"labels\": [1]}",
           "{\"v\": 1, \"labels\": [{\"type\": \"tx\", \"ref\": \"nope\", \"label\": \"x\"}]}",
           "{\"v\": 1, \"labels\": [{\"type\": \"output\", \"ref\": \"" + id + ":0\", \"label\": \"x\"}]}",
           "{\"v\": 1, \"labels\": [{\"type\": \"tx\", \"ref\": \"" + id + "\", \"label\": 5}]}",
           "{\"v\": 1, \"labels\": [{\"type\": \"xpub\", \"ref\": \"x\", \"label\": \"x\"}]}"}) {
    try {
      LabelStore::from_json(parse_json(doc));
      // Records the failure without leaving the test, so the remaining documents are still tried.
      ADD_FAILURE() << doc;
    } catch (const SealedDocError& e) {
      EXPECT_THAT(e.what(), StartsWith("las etiquetas guardadas no son válidas")) << doc;
    }
  }
}

// Adds nothing to SessionTest; it only gives these tests a suite name of their own, with the same
// session and acc.
class LabelsFileTest : public SessionTest {};

TEST_F(LabelsFileTest, SealedBesideTheWalletReadBackAndUnreadableWithoutTheSeed) {
  const SealKey key(acc, LABELS_PURPOSE);
  LabelStore s;
  s.set_tx(TXID_A, "Factura 2024-17 de Ferretería Paco");
  s.set_addr(BIP84_RECEIVE_0, "Donaciones");
  s.set_frozen(COIN_A, true);
  save_labels(key, s);

  EXPECT_EQ(LABELS_FILE().parent_path(), WALLET_FILE().parent_path());
  struct stat st {};
  ASSERT_EQ(::stat(LABELS_FILE().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = read_all(LABELS_FILE());
  // "Ferreter" stops before the accented letter, so it would be found whether the text held that
  // letter as UTF-8 or as an escape. "spendable" is a word of the format, not of the user: the
  // structure must not show either.
  for (const std::string& shown :
       std::vector<std::string>{"Ferreter", "Donaciones", TX_A, BIP84_RECEIVE_0, "spendable"})
    EXPECT_EQ(bytes.find(shown), std::string::npos) << shown;

  EXPECT_EQ(load_labels(key), s);
  // The same seed with another passphrase is another wallet: another key.
  const Account other(ABANDON, "otra");
  EXPECT_THROW(load_labels(SealKey(other, LABELS_PURPOSE)), SealedDocError);
  // Nor does the payments record's key of the same wallet open it.
  EXPECT_THROW(load_labels(SealKey(acc, PAYMENTS_PURPOSE)), SealedDocError);
  // No file: no labels.
  std::filesystem::remove(LABELS_FILE());
  EXPECT_TRUE(load_labels(key).empty());
}

TEST_F(LabelsFileTest, ADamagedFileIsToldAndSetAsideWithoutTouchingTheWallet) {
  session.create(ABANDON, "", "contraseña larga", "contraseña larga");
  const std::string wallet_bytes = read_all(WALLET_FILE());
  {
    // acc has to be the account of the wallet just created. With any other key the unlock would
    // refuse the file for its key, and the damage below would prove nothing.
    const SealKey key(acc, LABELS_PURPOSE);
    LabelStore s;
    s.set_tx(TXID_A, "algo");
    save_labels(key, s);
  }
  std::string sealed = read_all(LABELS_FILE());
  // One bit of the middle byte changes and the length stays the same, so only a check of the
  // content can notice it.
  sealed[sealed.size() / 2] ^= 1;
  // The stream is a temporary, closed at the end of this statement, so the damaged bytes are on
  // disk before the unlock reads them.
  std::ofstream(LABELS_FILE(), std::ios::binary | std::ios::trunc) << sealed;

  session.unlock("contraseña larga");
  EXPECT_TRUE(session.is_open());
  const std::optional<std::string> notice = session.take_labels_notice();
  ASSERT_TRUE(notice);
  EXPECT_THAT(*notice, HasSubstr("no se pueden leer"));
  EXPECT_THAT(*notice, HasSubstr("guardado aparte"));
  EXPECT_FALSE(session.take_labels_notice()) << "told once";
  EXPECT_TRUE(session.labels().empty());
  EXPECT_EQ(read_all(WALLET_FILE()), wallet_bytes);
  EXPECT_FALSE(std::filesystem::exists(LABELS_FILE()));
  // The rest of the name depends on the moment it was set aside, so the copy is looked for by its
  // prefix, and exactly one must exist.
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(DATA_DIR()))
    if (e.path().filename().string().starts_with("labels.json.ilegible-")) {
      ++aside;
      EXPECT_EQ(read_all(e.path()), sealed) << "kept as it was";
    }
  EXPECT_EQ(aside, 1);

  // A new file is begun.
  session.label_tx(TXID_A, "de nuevo");
  EXPECT_EQ(load_labels(SealKey(acc, LABELS_PURPOSE)).tx(TXID_A), "de nuevo");
  EXPECT_EQ(read_all(WALLET_FILE()), wallet_bytes);
}

TEST_F(LabelsFileTest, AFileThatCannotBeSetAsideStopsSavingNotOpening) {
  // A folder where the file should be, and every name it could be set aside
  // under taken: it stays where it is.
  std::filesystem::create_directories(LABELS_FILE() / "dentro");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Takes the names of 61 seconds, from now - 1 to now + 59, so the clock may tick before the
  // open. For each second t they are "ilegible-t", then "ilegible-t-2" and so on up to
  // SET_ASIDE_NAMES.
  for (auto t = now - 1; t < now + 60; ++t)
    for (int n = 1; n <= SET_ASIDE_NAMES; ++n)
      std::ofstream(LABELS_FILE().string() + ".ilegible-" + std::to_string(t) + (n > 1 ? "-" + std::to_string(n) : ""));
  session.open(secret_of(ABANDON));
  ASSERT_TRUE(session.is_open());
  const std::optional<std::string> notice = session.take_labels_notice();
  ASSERT_TRUE(notice);
  EXPECT_THAT(*notice, HasSubstr("No se han podido apartar"));
  try {
    session.label_tx(TXID_A, "x");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("No se pueden guardar etiquetas"));
  }
  // The refused label must not stay in memory either, where it would look saved until the next
  // lock.
  EXPECT_TRUE(session.labels().empty());
  EXPECT_TRUE(std::filesystem::is_directory(LABELS_FILE() / "dentro"));
}

TEST_F(PaymentTest, LabelsAreKeptAcrossALockAndGoneWhileLocked) {
  session.label_tx(TXID_A, "Nómina");
  session.label_address(acc.address(0, 3), "Para Ana");
  session.freeze(COIN_A, true);
  session.lock();
  // While locked, labels() can still be called and gives an empty set, whereas changing a label
  // throws. What is read after the next open therefore comes from the file.
  EXPECT_TRUE(session.labels().empty());
  EXPECT_THROW(session.label_tx(TXID_A, "x"), ValueError);
  session.open(secret_of(ABANDON));
  EXPECT_FALSE(session.take_labels_notice());
  EXPECT_EQ(session.labels().tx(TXID_A), "Nómina");
  EXPECT_EQ(session.labels().addr(acc.address(0, 3)), "Para Ana");
  EXPECT_TRUE(session.labels().frozen(COIN_A));
  // Another wallet does not see them.
  session.lock();
  session.open(secret_of(ABANDON, "otra"));
  ASSERT_TRUE(session.take_labels_notice()) << "another wallet's file is set aside";
  EXPECT_TRUE(session.labels().empty());
}

TEST_F(PaymentTest, TheConceptLabelsThePaymentOnceSent) {
  std::optional<PaymentPlan> p = session.plan_payment({OUTSIDE, "0.001", false, "10", "  Cena con Luis\n"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->label, "Cena con Luis");
  // check_task only prepares the work; the trailing call runs it here, on the test's own thread,
  // and sign_payment takes its result. The concept has to survive each of these steps, from plan
  // to signed payment.
  Payment signed_payment = *session.sign_payment((*session.check_task(*p))());
  EXPECT_EQ(signed_payment.label, "Cena con Luis");
  // Not before it has gone out.
  EXPECT_TRUE(session.labels().txs().empty());
  // The inner call broadcasts and session.sent takes the outcome. Once it returns, the label is
  // both in the session and in the file, under the txid that came back.
  const Sent sent = session.sent(session.send_task(signed_payment)());
  EXPECT_TRUE(sent.note.empty()) << sent.note;
  EXPECT_EQ(session.labels().tx(sent.txid), "Cena con Luis");
  EXPECT_EQ(load_labels(SealKey(acc, LABELS_PURPOSE)).tx(sent.txid), "Cena con Luis");

  // A refused broadcast labels nothing.
  p = session.plan_payment({OUTSIDE, "0.001", false, "10", "Otra"});
  const Payment second = *session.sign_payment((*session.check_task(*p))());
  services->fail_with("rechazada");
  // The whole chain is inside the check, so it does not matter which step throws. The one label
  // left is that of the first payment.
  EXPECT_THROW(session.sent(session.send_task(second)()), ValueError);
  EXPECT_EQ(session.labels().txs().size(), 1u);
}

TEST_F(PaymentTest, APaymentSentWhileLockedIsLabelledAtTheNextUnlock) {
  std::optional<PaymentPlan> p = session.plan_payment({OUTSIDE, "0.001", false, "10", "Regalo"});
  const Payment payment = *session.sign_payment((*session.check_task(*p))());
  // The task is made while the session is open but run after the lock, so it must carry all it
  // needs to broadcast.
  SendTask task = session.send_task(payment);
  session.lock();
  const Sent sent = session.sent(task());
  // With the session locked the label cannot be in the file yet, but it must not be lost: the
  // session holds it until the next open, which both shows it and writes it to the file.
  EXPECT_FALSE(load_labels(SealKey(acc, LABELS_PURPOSE)).txs().count(sent.txid));
  session.open(secret_of(ABANDON));
  EXPECT_EQ(session.labels().tx(sent.txid), "Regalo");
  EXPECT_EQ(load_labels(SealKey(acc, LABELS_PURPOSE)).tx(sent.txid), "Regalo");
}

}  // namespace
}  // namespace wallet::session_test
