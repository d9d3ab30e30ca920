// Answers read within the bounds of their kind: nesting and value counts
// refused before any tree is built, honest shapes well inside every bound,
// and hostile answers from real servers on 127.0.0.1 costing little memory
// and falling back to the explorer as any other failure does.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wallet_core/fake_services.h"
#include "peak_memory.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/prev_tx.h"
#include "wallet_core/remote/services.h"

namespace {

using fake::Json;
using ::testing::HasSubstr;
using wallet::AnswerLimit;

std::string refusal(const std::string& text, const AnswerLimit& limit) {
  try {
    wallet::parse_answer(text, limit);
    return "";
  } catch (const wallet::ValueError& e) {
    return e.what();
  }
}

TEST(ParseAnswer, DepthAndCountAreBoundedBeforeATreeIsBuilt) {
  const AnswerLimit small{1 << 20, 10, 3};
  EXPECT_EQ(wallet::parse_answer("[[[1]]]", small), Json::parse("[[[1]]]"));
  EXPECT_EQ(refusal("[[[[1]]]]", small), "Respuesta del servicio no válida: anida más de 3 niveles");
  EXPECT_EQ(refusal(R"({"a": {"b": {"c": {}}}})", small), "Respuesta del servicio no válida: anida más de 3 niveles");
  // The array and nine numbers are ten values; a tenth number is one too many.
  EXPECT_EQ(wallet::parse_answer("[1,2,3,4,5,6,7,8,9]", small).size(), 9u);
  EXPECT_EQ(refusal("[1,2,3,4,5,6,7,8,9,10]", small), "Respuesta del servicio no válida: tiene más de 10 elementos");
  // Object members count as well as their values.
  EXPECT_EQ(refusal(R"({"a":1,"b":2,"c":3,"d":4,"e":5})", small),
            "Respuesta del servicio no válida: tiene más de 10 elementos");
  // Text that is not JSON gets the parser's words, as parse_json gives them.
  std::string bad_json;
  try {
    wallet::parse_json("[1,");
  } catch (const wallet::ValueError& e) {
    bad_json = e.what();
  }
  EXPECT_EQ(refusal("[1,", small), bad_json);

  // 32 MiB of opening brackets: refused at the first level past the bound,
  // without the gigabytes a tree of them takes.
  const std::string nest(32u << 20, '[');
  EXPECT_EQ(refusal(nest, wallet::ANSWER_ADDRESS_BATCH), "Respuesta del servicio no válida: anida más de 32 niveles");
  EXPECT_EQ(refusal(std::string(1u << 20, '[') + std::string(1u << 20, ']'), wallet::ANSWER_ANY),
            "Respuesta del servicio no válida: anida más de 32 niveles");
  EXPECT_TRUE(test_memory::peak_below(200)) << test_memory::peak_rss_mib() << " MiB at the peak";
}

// What a service honestly sends stays far inside the bounds of its kind: a
// page of 75 transactions of 20 inputs and 20 outputs each, at most half
// of the bound.
TEST(ParseAnswer, HonestAnswersFitTheirBounds) {
  Json vin = Json::array(), vout = Json::array();
  for (int i = 0; i < 20; ++i) {
    vin.push_back({{"txid", std::string(64, 'a')},
                   {"vout", i},
                   {"prevout",
                    {{"scriptpubkey", std::string(44, 'b')},
                     {"scriptpubkey_type", "v0_p2wpkh"},
                     {"scriptpubkey_address", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
                     {"value", 100000}}},
                   {"witness", Json::array({std::string(142, 'c'), std::string(66, 'd')})},
                   {"sequence", 4294967293u}});
    vout.push_back({{"scriptpubkey", std::string(44, 'b')},
                    {"scriptpubkey_address", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
                    {"value", 5000}});
  }
  Json page = Json::array();
  for (int t = 0; t < 75; ++t)
    page.push_back({{"txid", std::string(64, 'e')},
                    {"vin", vin},
                    {"vout", vout},
                    {"fee", 1410},
                    {"status", {{"confirmed", true}, {"block_height", 800000}, {"block_time", 1700000000}}}});
  const std::string text = wallet::dump_json(page);
  EXPECT_LT(text.size(), wallet::ANSWER_TX_PAGE.bytes / 2);
  EXPECT_EQ(wallet::parse_answer(text, wallet::ANSWER_TX_PAGE).size(), 75u);
  // The backend's batch: 20 addresses with a page of 25 such transactions each.
  const Json first_page(page.begin(), page.begin() + 25);
  Json batch = {{"addresses", Json::object()}};
  for (int a = 0; a < 20; ++a)
    batch["addresses"]["bc1q" + std::to_string(a)] = {{"used", true}, {"utxos", Json::array()}, {"txs", first_page}};
  const std::string batch_text = wallet::dump_json(batch);
  EXPECT_LT(batch_text.size(), wallet::ANSWER_ADDRESS_BATCH.bytes / 2);
  EXPECT_EQ(wallet::parse_answer(batch_text, wallet::ANSWER_ADDRESS_BATCH).at("addresses").size(), 20u);
}

// A backend answering 8 MiB of nesting (inside the batch's byte bound, so
// that it is read and counted) is a failed backend: the explorer answers.
TEST(BoundedRequests, ANestedBackendAnswerFallsBackToTheExplorer) {
  fake::TestServer backend, explorer;
  backend.http().Post("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(8u << 20, '['), "application/json");
  });
  auto reports = std::make_shared<fake::Reports>();
  fake::serve_explorer(explorer, reports);
  backend.start();
  explorer.start();
  const wallet::Endpoints ep = fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api"));
  const wallet::AddressReports got = wallet::fetch_addrs({"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"}, ep);
  EXPECT_FALSE(got.at("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4").used);
  EXPECT_EQ(explorer.paths(), std::vector<std::string>{"/api/address/bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"});
  EXPECT_TRUE(test_memory::peak_below(200)) << test_memory::peak_rss_mib() << " MiB at the peak";
}

// A raw transaction may be as large as a block holds, written as hex, but no
// larger: the explorer's plain-text answer is capped as one.
TEST(BoundedRequests, ARawTransactionAnswerIsCappedAtWhatABlockHolds) {
  fake::TestServer backend, explorer;
  backend.http().Get("/wallet/api/", [](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, Json::object(), 500);
  });
  explorer.http().Get(R"(/api/tx/([0-9a-f]{64})/hex)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(wallet::ANSWER_RAW_TX.bytes + 1, '0'), "text/plain");
  });
  backend.start();
  explorer.start();
  try {
    wallet::fetch_prev_tx(std::string(64, 'a'), fake::endpoints(backend.url("/wallet/api/"), explorer.url("/api")));
    ADD_FAILURE() << "accepted";
  } catch (const wallet::NetworkError& e) {
    EXPECT_THAT(e.what(), HasSubstr("demasiado grande"));
  }
  EXPECT_GE(wallet::ANSWER_RAW_TX.bytes, 2u * 4000000u) << "the largest transaction a block can hold, as hex";
}

}  // namespace
