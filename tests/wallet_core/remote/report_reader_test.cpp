// Address reports read into records as their text streams in: the faults
// say the address, the list and the item; what an unused report holds is
// never read; every record is charged to the budget and given back when it
// is dropped, and what is skipped costs nothing.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/report_reader.h"
#include "wallet_core/remote/reports.h"

namespace {

using wallet::AddressReports;
using wallet::AnswerError;
using wallet::Json;
using ::testing::HasSubstr;

const std::string A = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", B = "bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g";
const std::string T1(64, '1'), T2(64, '2');

Json item(const std::string& txid, const std::string& to) {
  return Json::parse(R"({"txid": ")" + txid + R"(", "vin": [{"txid": ")" + T2 +
                     R"(", "vout": 3, "prevout": {"value": 7, "scriptpubkey_address": "bc1qother"}}],
                        "vout": [{"value": 5, "scriptpubkey_address": ")" + to + R"("}],
                        "status": {"confirmed": false}, "fee": 2})");
}

// The failure at reading address in answer, or "".
std::string fault_of(const Json& answer, const std::string& address) {
  try {
    wallet::read_reports(answer, {A, B}).at(address);
  } catch (const AnswerError& e) {
    return e.what();
  }
  return "";
}

TEST(ReportReader, ReadsTheRecordsTheWalletNeeds) {
  Json answer = {{A, {{"used", true},
                      {"utxos", Json::array({{{"txid", T1}, {"vout", 1}, {"value", 5}, {"status", {{"confirmed", true}}}}})},
                      {"txs", Json::array({item(T1, A)})}}},
                 {B, {{"used", false}}}};
  const AddressReports got = wallet::read_reports(answer, {A, B});
  const auto& a = got.at(A);
  EXPECT_TRUE(a.used);
  ASSERT_EQ(a.utxos.size(), 1u);
  EXPECT_EQ(a.utxos[0], (wallet::detail::CoinItem{*wallet::Txid::from_hex(T1), 1, 5, true}));
  ASSERT_EQ(a.txs.size(), 1u);
  const auto& tx = a.txs[0];
  EXPECT_EQ(tx.ins, (std::vector<wallet::detail::Flow>{{"bc1qother", 7}}));
  EXPECT_EQ(tx.outs, (std::vector<wallet::detail::Flow>{{A, 5}}));
  EXPECT_EQ(tx.spends, (std::vector<wallet::detail::Spent>{{*wallet::Txid::from_hex(T2), 3}}));
  EXPECT_TRUE(tx.spends_known);
  EXPECT_EQ(tx.fee, 2);
  EXPECT_FALSE(tx.time.has_value());
  EXPECT_FALSE(got.at(B).used);
}

TEST(ReportReader, FaultsSayWhereAndUnusedReportsAreNotRead) {
  const std::string where = "Respuesta del servicio no válida para la dirección " + A + ": ";
  const struct {
    const char* name;
    Json report;
    std::string fault;  // "" when the report reads
  } cases[] = {
      {"the report no object", Json::array(), where + "el informe no es un objeto"},
      {"used missing", {{"utxos", Json::array()}, {"txs", Json::array()}}, where + "falta \"used\""},
      {"used before its lists, the lists junk", {{"used", false}, {"utxos", 7}, {"txs", {{"x", 1}}}}, ""},
      {"unused after junk lists", {{"utxos", Json::array({1})}, {"txs", "x"}, {"used", false}}, ""},
      {"used, its coins no list", {{"used", true}, {"utxos", 7}, {"txs", Json::array()}},
       where + "\"utxos\" no es una lista"},
      {"a bad item after used said so",
       {{"txs", Json::array({item(T1, A), {{"txid", 5}}})}, {"utxos", Json::array()}, {"used", true}},
       where + "elemento 1 de \"txs\": \"txid\" no es un texto"},
      {"the coins' fault comes before the transactions'",
       {{"used", true}, {"txs", Json::array({Json::object()})}, {"utxos", Json::array({Json::object()})}},
       where + "elemento 0 de \"utxos\": falta \"txid\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_of({{A, c.report}, {B, {{"used", false}}}}, A), c.fault);
    // Another address's fault is its own.
    EXPECT_EQ(fault_of({{A, c.report}, {B, {{"used", false}}}}, B), "");
  }
  EXPECT_EQ(fault_of({{B, {{"used", false}}}}, A),
            "Respuesta del servicio no válida: falta el informe de la dirección " + A);
  EXPECT_EQ(fault_of(Json::array(), B),
            "Respuesta del servicio no válida: se esperaba un objeto con un informe por dirección");
  // Given twice, the later report counts, as the parser keeps it.
  const std::string twice = "{\"" + A + R"(": {"used": false}, ")" + A + R"(": {"used": true, "utxos": [], "txs": []}})";
  EXPECT_TRUE(wallet::read_reports(wallet::parse_json(twice), {A}).at(A).used);
}

// What a batch keeps is charged to its budget and given back when dropped;
// a report of an unused address, or one that could not be read, keeps
// nothing. Members no one reads are skipped without cost, however large.
TEST(ReportReader, RecordsAreChargedAndGivenBackSkippedMembersCostNothing) {
  auto budget = std::make_shared<wallet::KeptBudget>(1u << 20);
  Json txs = Json::array();
  for (int i = 0; i < 100; ++i) {
    Json t = item(T1, A);
    t["padding"] = std::string(20000, 'p');  // 2 MB of text in all: past the budget, but never kept
    txs.push_back(t);
  }
  const Json answer = {{A, {{"used", true}, {"utxos", Json::array()}, {"txs", txs}}},
                       {B, {{"used", false}, {"utxos", Json::array()}, {"txs", txs}}}};
  {
    const AddressReports got = wallet::read_reports(answer, {A, B}, budget);
    EXPECT_EQ(got.at(A).txs.size(), 100u);
    EXPECT_GT(budget->kept(), 100u * sizeof(wallet::detail::TxItem));
    EXPECT_LT(budget->kept(), 100u << 10);
  }
  EXPECT_EQ(budget->kept(), 0u) << "dropped, given back";

  // Past the budget, the reading stops where it passes it.
  auto small = std::make_shared<wallet::KeptBudget>(20u << 10);
  EXPECT_THROW(wallet::read_reports(answer, {A, B}, small), wallet::AnswerBoundsError);
  EXPECT_EQ(small->kept(), 0u);
  // Unasked addresses are skipped unseen: nothing of them is kept.
  const AddressReports none = wallet::read_reports(answer, {"bc1qunasked"}, small);
  EXPECT_EQ(small->kept(), 0u);
  EXPECT_THROW(none.at("bc1qunasked"), AnswerError);
}

// A backend's answer: the reports under "addresses"; without it, or when it
// is no object, a failed backend (ValueError), which the caller answers from
// the explorer.
TEST(ReportReader, ABackendAnswerWithoutReportsIsAFailedBackend) {
  const auto read = [](const std::string& text) {
    wallet::detail::ReportsReader reader(wallet::detail::ReportsReader::Shape::backend_answer, {A}, nullptr);
    wallet::JsonStream stream(reader, wallet::ANSWER_ADDRESS_BATCH);
    stream.feed(text);
    stream.finish();
    reader.finish();
    return reader.reports();
  };
  EXPECT_FALSE(read(R"({"other": 1, "addresses": {")" + A + R"(": {"used": false}}})").at(A).used);
  EXPECT_THROW(read(R"({"result": {}})"), wallet::ValueError);
  EXPECT_THROW(read(R"([{"addresses": {}}])"), wallet::ValueError);
  // "addresses" that is no object is the backend's word: the scan fails on it.
  const AddressReports odd = read(R"({"addresses": null})");
  EXPECT_THROW(odd.at(A), AnswerError);
}

}  // namespace
