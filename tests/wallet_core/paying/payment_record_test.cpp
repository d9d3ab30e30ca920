// The record of the wallet's own payments: sealed documents that open only
// with the key of the same seed and purpose, the record's bounds and its
// consistency with its own transactions, and the session keeping it across
// restarts, locks and files it cannot read, in a temporary HOME.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/secrets/base64.h"
#include "wallet_core/session_fixture.h"

namespace wallet {
namespace {

using namespace session_test;
using ::testing::HasSubstr;

// Reads bytes without any translation. A file that cannot be opened gives an empty string, not an
// error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Keeps the permission bits only. The struct starts zeroed, so a path that cannot be examined
// gives 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The same phrase with a passphrase: another wallet altogether.
const Account& other_wallet() {
  // Built on first use and kept until the program ends, so the pointer to it held in a test case
  // below stays valid.
  static const Account acc{ABANDON, "otra"};
  return acc;
}

// Returns the message of the refusal, or "" when the document opens. An unexpected success
// therefore fails a comparison with any real message, and an exception of another type is not
// hidden.
std::string refusal(const SealKey& key, std::string_view text) {
  try {
    open_document(key, text);
    return "";
  } catch (const SealedDocError& e) {
    return e.what();
  }
}

// Covers both directions: the same seed and purpose derive a key that opens the document, while a
// change in either, or in the sealed bytes, is refused.
TEST(SealedDoc, OpensOnlyWithTheKeyOfTheSameSeedAndPurpose) {
  const SealKey key(reference(), PAYMENTS_PURPOSE);
  // The text holds spaces, which base64 never does, so finding it in the sealed form
  // can only mean it was written in the clear.
  const Json doc = {{"a",
                     "pe\xc3\xb1"
                     "a de la tienda"},
                    {"n", 42}};
  const std::string sealed = seal_document(key, doc);
  EXPECT_EQ(open_document(key, sealed), doc);
  EXPECT_EQ(open_document(SealKey(reference(), PAYMENTS_PURPOSE), sealed), doc) << "derived again, the same key";
  EXPECT_NE(seal_document(key, doc), sealed) << "a fresh nonce on every seal";
  EXPECT_THAT(sealed, ::testing::Not(HasSubstr("de la tienda")));
  EXPECT_THAT(sealed, ::testing::Not(HasSubstr("\"n\"")));

  // One text serves for a wrong seed, a wrong purpose and altered bytes: a failed authentication
  // does not tell which of them happened.
  const std::string other_key = "no se puede abrir con esta wallet (es de otra wallet o se ha modificado)";
  EXPECT_EQ(refusal(SealKey(other_wallet(), PAYMENTS_PURPOSE), sealed), other_key);
  EXPECT_EQ(refusal(SealKey(reference(), "labels"), sealed), other_key) << "another purpose";
  // Any byte of the sealed part changed.
  const Json box = parse_json(sealed);
  for (const char* member : {"nonce", "ct"}) {
    std::vector<std::uint8_t> bytes = *base64_decode(box[member].get<std::string>());
    // Samples bytes 0, 7, 14 and so on, which reaches along the whole member without opening the
    // document once for each byte.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
      std::vector<std::uint8_t> changed = bytes;
      // Flipping one bit always gives a different byte, whereas writing a fixed value could leave
      // it as it was.
      changed[i] ^= 0x01;
      // Starts from the intact box each time, so exactly one byte of one member is wrong.
      Json b = box;
      b[member] = base64_encode(changed);
      EXPECT_EQ(refusal(key, dump_json(b)), other_key) << member << " byte " << i;
    }
  }
  // These three fail before any decryption, each at a later point: text that is not JSON, JSON
  // that is not a version 1 document, and a version 1 document that lacks a member.
  EXPECT_EQ(refusal(key, "{"), "no es un documento sellado (no es JSON)");
  EXPECT_EQ(refusal(key, "[1]"), "no es un documento sellado de versión 1");
  EXPECT_EQ(refusal(key, R"({"v": 1, "ct": "AAAA"})"), "no es un documento sellado (falta \"nonce\")");
}

TEST(PaymentRecordTest, EntriesMustAgreeWithTheirOwnTransaction) {
  const RecordedPayment p = record_of(test_tx::hex_of(FUND_A), 141, 1700000000);
  EXPECT_EQ(p.txid.hex(), TX_A);
  EXPECT_EQ(p.outputs, (std::vector<RecordedOutput>{{BIP84_RECEIVE_0, 1000000}}));
  PaymentRecord r;
  r.add(p);
  // Writing to JSON and reading back must keep every field that the comparison of payments looks
  // at. It also shows that the unmodified document is accepted, so the refusals below come from
  // the edits.
  EXPECT_EQ(PaymentRecord::from_json(r.to_json()).payments(), r.payments());

  // Counts only SealedDocError as a refusal; any other exception escapes and fails the test.
  const auto refused = [](Json doc) {
    try {
      PaymentRecord::from_json(doc);
      return false;
    } catch (const SealedDocError&) {
      return true;
    }
  };
  // Each case takes a fresh copy of the good document and spoils a single field, so the refusal
  // can have no other cause.
  Json bad = r.to_json();
  bad["payments"][0]["outputs"][0]["address"] = OUTSIDE;
  EXPECT_TRUE(refused(bad)) << "an output that is not the transaction's";
  bad = r.to_json();
  bad["payments"][0]["txid"] = TX_B;
  EXPECT_TRUE(refused(bad)) << "another transaction's id";
  bad = r.to_json();
  bad["payments"][0]["hex"] = "00";
  EXPECT_TRUE(refused(bad)) << "no transaction";
  // The list is empty and well formed, which leaves the version as the only thing to refuse.
  EXPECT_TRUE(refused(Json{{"v", 2}, {"payments", Json::array()}}));
}

// Traces what is dropped once the record is full. Confirmed payments go before unconfirmed ones,
// even older ones, and within each group the oldest goes first.
TEST(PaymentRecordTest, OldConfirmedPaymentsAreForgottenFirst) {
  PaymentRecord r;
  std::vector<Txid> ids;
  const auto add = [&](std::size_t i) {
    // The amount grows with i, so each transaction has its own txid and none is taken for one
    // already recorded.
    const bitcoin::Transaction tx = test_tx::funding(OUTSIDE, 1000 + static_cast<std::int64_t>(i), 0);
    r.add(record_of(test_tx::hex_of(tx), 141, static_cast<std::int64_t>(i)));
    // Relies on add placing the newest payment at the end, so that ids[i] is the payment of call
    // i.
    ids.push_back(r.payments().back().txid);
  };
  for (std::size_t i = 0; i < PaymentRecord::MAX_PAYMENTS - 5; ++i) add(i);
  WalletState st;
  // Only payments 10 to 19 are confirmed. Payments 0 to 9 are older but unconfirmed, which tells
  // the two orderings apart.
  for (std::size_t i = 10; i < 20; ++i) st.txs.push_back({ids[i], -1141, true, 1700000000, 141});
  // settle returns whether it changed anything, so repeating it with the same state gives false.
  EXPECT_TRUE(r.settle(st));
  EXPECT_FALSE(r.settle(st)) << "nothing new";
  // Ten more on top of MAX_PAYMENTS - 5 make five too many, so 10 to 14 are dropped and 15 to 19
  // remain.
  for (std::size_t i = PaymentRecord::MAX_PAYMENTS - 5; i < PaymentRecord::MAX_PAYMENTS + 5; ++i) add(i);

  EXPECT_EQ(r.payments().size(), PaymentRecord::MAX_PAYMENTS);
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(r.find(ids[i]) == nullptr, i >= 10 && i < 15) << i << ": the five oldest confirmed go";
  // The five confirmed ones left go next, and then the oldest of all.
  for (std::size_t i = 0; i < 6; ++i) add(PaymentRecord::MAX_PAYMENTS + 5 + i);
  // Of the six additions, five push out 15 to 19. The sixth finds no confirmed payment left and
  // takes number 0, while number 1 stays.
  EXPECT_EQ(r.find(ids[0]), nullptr);
  EXPECT_NE(r.find(ids[1]), nullptr);
}

// ------------------------------------------------------- in the session ----

TEST_F(PaymentTest, TheRecordIsReadBackAfterARestartAndNeverInTheClear) {
  EXPECT_FALSE(std::filesystem::exists(PAYMENTS_FILE())) << "nothing recorded before a payment";
  const Payment p = pay("0.001", "10");
  ASSERT_TRUE(std::filesystem::exists(PAYMENTS_FILE()));
  // Owner only, for the file and its folder alike: other users of the machine can neither read the
  // record nor list what is there.
  EXPECT_EQ(mode_of(PAYMENTS_FILE()), 0600u);
  EXPECT_EQ(mode_of(DATA_DIR()), 0700u);
  const std::string on_disk = read_all(PAYMENTS_FILE());
  // Looks for what would give the payment away: its txid, the payee, the start of the raw
  // transaction, and the name of the record's own JSON member.
  for (const std::string& clear : {p.tx.txid.hex(), OUTSIDE, p.tx.hex.substr(0, 40), std::string("payments")})
    EXPECT_THAT(on_disk, ::testing::Not(HasSubstr(clear)));

  // A restart: a new session opened on the same phrase reads it back.
  Session again(services);
  again.open(secret_of(ABANDON));
  // No notice means that the record opened normally; the session gives one when it has to set a
  // file aside.
  EXPECT_EQ(again.take_record_notice(), std::nullopt);
  const RecordedPayment* r = again.record().find(p.tx.txid);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hex, p.tx.hex);
  EXPECT_EQ(r->fee, p.tx.fee);
  // The payment comes first and the change second, as in the transaction; 0.001 BTC is 100000
  // satoshis.
  EXPECT_EQ(r->outputs,
            (std::vector<RecordedOutput>{{OUTSIDE, 100000}, {acc.address(1, p.change_index), p.tx.change}}));
  EXPECT_FALSE(r->confirmed);

  // Confirmed by a refresh: kept, marked so, and so after a restart too.
  services->set_report(acc.address(1, 0), receipt(p.tx.txid.hex(), acc.address(1, 0), p.tx.change, 1700000100));
  refresh();
  Session third(services);
  third.open(secret_of(ABANDON));
  EXPECT_TRUE(third.record().find(p.tx.txid)->confirmed);
}

TEST_F(PaymentTest, ARecordThatCannotBeOpenedIsSetAsideAndTheWalletFileIsLeftAlone) {
  write_file("el archivo del monedero, que nada debe tocar");
  const std::string wallet_before = read_all(WALLET_FILE());
  const Payment p = pay("0.001", "10");
  // A valid sealed record, from which the first two cases are made.
  const std::string sealed = read_all(PAYMENTS_FILE());

  struct Case {
    const char* why;
    std::string text;       // the payments file
    const Account* opener;  // whose seed opens the session
    std::string said;       // part of the notice
  };
  std::string changed = sealed;
  // The replacement always differs from what was there: A becomes B, and anything else becomes A.
  // Both are base64 characters, so the case is about altered content and not about a broken form.
  changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"another wallet's record (same phrase, another passphrase)", sealed, &other_wallet(),
       "no se puede abrir con esta wallet"},
      {"one character changed", changed, &reference(), "no se puede abrir con esta wallet"},
      {"not a sealed document", "basura", &reference(), "no es un documento sellado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removes what the previous case set aside, so that the single file counted below belongs to
    // this case.
    for (const auto& e : std::filesystem::directory_iterator(DATA_DIR()))
      if (e.path().filename().string().rfind("payments.json.", 0) == 0) std::filesystem::remove(e.path());
    write_all(PAYMENTS_FILE(), c.text);

    Session s(services);
    // The session is opened from a secret, not from an Account, so the pointer only selects which
    // one: the phrase alone, or with the passphrase that other_wallet uses.
    s.open(c.opener == &reference() ? secret_of(ABANDON) : secret_of(ABANDON, "otra"));
    ASSERT_TRUE(s.is_open()) << "the wallet opens all the same";
    const std::optional<std::string> notice = s.take_record_notice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_THAT(*notice, HasSubstr(c.said));
    EXPECT_THAT(*notice, HasSubstr("se empieza uno nuevo"));
    EXPECT_EQ(s.take_record_notice(), std::nullopt) << "told once";
    EXPECT_TRUE(s.record().empty());

    // Set aside whole, under a name the notice gives; the wallet file as it was.
    EXPECT_FALSE(std::filesystem::exists(PAYMENTS_FILE()));
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(DATA_DIR()))
      if (e.path().filename().string().rfind("payments.json.ilegible-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The unreadable file is moved with its bytes intact, so the right wallet could still open it
    // later.
    EXPECT_EQ(read_all(aside[0]), c.text);
    EXPECT_THAT(*notice, HasSubstr(aside[0].string()));
    EXPECT_EQ(read_all(WALLET_FILE()), wallet_before);
  }
  (void)p;
}

TEST_F(PaymentTest, APaymentThatEndsWhileLockedIsRecordedAtTheNextUnlock) {
  const Payment p = prepare("0.001", "10");
  // The task is made while the session is open but run after the lock, as happens when a broadcast
  // is still under way at that moment.
  SendTask task = session.send_task(p);
  session.lock();
  EXPECT_FALSE(session.sending()) << "a lock ends the sending state";
  const Sent sent = session.sent(task());  // the broadcast's end, after the lock
  EXPECT_EQ(sent.txid, p.tx.txid);
  // Postponing the write is not a failure, so the user is told nothing.
  EXPECT_TRUE(sent.note.empty());
  EXPECT_FALSE(std::filesystem::exists(PAYMENTS_FILE())) << "no key while locked";

  session.open(secret_of(ABANDON));
  // Reads the file with a key derived separately, so the check is on what the unlock wrote and not
  // on the session's memory.
  const PaymentRecord on_disk = load_payments(SealKey(reference(), PAYMENTS_PURPOSE));
  EXPECT_NE(on_disk.find(p.tx.txid), nullptr);
}

TEST_F(PaymentTest, AFailedWriteOfTheRecordIsToldButThePaymentCounts) {
  pay("0.001", "10");
  // A folder where the file goes: the atomic rename over it fails.
  std::filesystem::remove(PAYMENTS_FILE());
  // The system refuses to rename a regular file over a directory whoever runs the test, whereas
  // removing write permission would not stop root.
  std::filesystem::create_directory(PAYMENTS_FILE());
  const Payment p = prepare("0.002", "10");
  // The broadcast has already succeeded when the write fails, so sent returns the txid with a note
  // instead of throwing; an error here could lead the user to pay twice.
  const Sent sent = session.sent(session.send_task(p)());
  EXPECT_EQ(sent.txid, p.tx.txid);
  EXPECT_THAT(sent.note, HasSubstr("no se ha podido guardar en el registro de pagos"));
  EXPECT_NE(session.record().find(sent.txid), nullptr) << "kept in memory";
  // The state has not been refreshed since the payment and still lists the coins it spent.
  // spendable has to differ from that list, or the next payment could choose the same coins.
  EXPECT_NE(session.spendable(), session.state()->utxos) << "counted as pending all the same";
}

}  // namespace
}  // namespace wallet
