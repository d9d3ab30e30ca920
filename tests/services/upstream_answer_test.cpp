// What the backend keeps of its upstream's answers: lists written back
// compactly (the same value, nothing rounded, strings escaped), a history's
// items each with its txid and status as any JSON reader sees them, the
// answers refused, and the memory a kept list is counted at.
#include <gtest/gtest.h>
#include <malloc.h>

#include <nlohmann/json.hpp>

#include "peak_memory.h"
#include "services/backend/upstream.h"
#include "services/backend/upstream_answer.h"

namespace {

using Json = nlohmann::ordered_json;
using services::UpstreamError;

const std::string kTxid(64, 'a');

std::string item(const std::string& txid, const std::string& status, const std::string& extra = "") {
  return R"({"txid":")" + txid + R"(","status":)" + status + extra + "}";
}

TEST(UpstreamAnswer, ListsAreWrittenBackCompactly) {
  const struct {
    std::string text;
    std::string compact;
  } cases[] = {
      {"[]", "[]"},
      {" [ 1 , -0 , 2.50 , 1E2 , 99999999999999999999 ] ", "[1,0,2.50,1E2,99999999999999999999]"},
      {R"([{"b": 1, "a": [true, false, null]}, {}])", R"([{"b":1,"a":[true,false,null]},{}])"},
      {R"(["\u00e9\/\"\\\n\u0001", "ñ"])", "[\"é/\\\"\\\\\\n\\u0001\",\"ñ\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::read_list(c.text), c.compact) << c.text;
    EXPECT_EQ(Json::parse(services::read_list(c.text)), Json::parse(c.text)) << c.text;
  }
  for (const std::string& bad : std::vector<std::string>{"", "{}", "1", R"("x")", "[1,", "[1] [2]", "[\xff]",
                                                        std::string(33, '[') + std::string(33, ']')}) {
    EXPECT_THROW(services::read_list(bad), UpstreamError) << bad;
  }
  EXPECT_NO_THROW(services::read_list(std::string(32, '[') + std::string(32, ']')));
}

TEST(UpstreamAnswer, HistoryItemsCarryTheirTxidAndStatus) {
  const std::string upper(64, 'A');
  const std::string text = "[" + item(upper, R"({"confirmed": false})") + ", " +
                           item(kTxid, R"({"confirmed":true,"block_time":1})", R"(,"fee":1.5)") + "]";
  const services::TxList list = services::read_tx_list(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(services::txid_hex(list[0].txid), kTxid);  // lower case whatever the upstream wrote
  EXPECT_FALSE(list[0].confirmed);
  EXPECT_EQ(list[0].json, item(upper, R"({"confirmed":false})"));
  EXPECT_TRUE(list[1].confirmed);
  EXPECT_EQ(Json::parse(list[1].json), Json::parse(text)[1]);
  EXPECT_TRUE(services::read_tx_list("[]").empty());

  // Where a member is given twice the last one counts, as for any reader.
  const auto again = services::read_tx_list("[" + item(upper, R"({"confirmed":false},"status":{"confirmed":true})") + "]");
  EXPECT_TRUE(again.at(0).confirmed);

  const std::string refused[] = {
      "{}",
      "[1]",
      "[[]]",
      "[" + item(kTxid.substr(1), R"({"confirmed":true})") + "]",
      "[" + item(std::string(64, 'g'), R"({"confirmed":true})") + "]",
      "[" + item(kTxid, R"({"confirmed":"yes"})") + "]",
      "[" + item(kTxid, "true") + "]",
      "[" + item(kTxid, R"({"confirmed":true},"status":{"block_time":1})") + "]",
      "[" + item(kTxid, R"({"confirmed":true})", R"(,"txid":7)") + "]",
      R"([{"status":{"confirmed":true}}])",
      "[" + item(kTxid, R"({"confirmed":true})"),
  };
  for (const auto& bad : refused) EXPECT_THROW(services::read_tx_list(bad), UpstreamError) << bad;
}

TEST(UpstreamAnswer, SummariesGiveTheirCounts) {
  const auto s = services::read_summary(
      R"({"address":"x","chain_stats":{"funded_txo_count":2,"tx_count":3},"mempool_stats":{"tx_count":1}})");
  EXPECT_EQ(s.chain, 3);
  EXPECT_EQ(s.mempool, 1);
  EXPECT_TRUE(s.used());
  EXPECT_FALSE(services::read_summary(R"({"chain_stats":{"tx_count":0},"mempool_stats":{"tx_count":0}})").used());
  for (const std::string& bad : std::vector<std::string>{
           "", "[]", R"({"chain_stats":{"tx_count":1}})", R"({"chain_stats":{"tx_count":-1},"mempool_stats":{"tx_count":0}})",
        R"({"chain_stats":{"tx_count":1.5},"mempool_stats":{"tx_count":0}})",
        R"({"chain_stats":{"tx_count":"1"},"mempool_stats":{"tx_count":0}})",
        "{\"chain_stats\":{\"tx_count\":1},\"mempool_stats\":{\"tx_count\":0},\"x\":[" + std::string(400, '1') + "]}",
        "{\"chain_stats\":{\"tx_count\":1},\"mempool_stats\":{\"tx_count\":0},\"x\":" +
            std::string(300, '[') + std::string(300, ']') + "}"})
    EXPECT_THROW(services::read_summary(bad), UpstreamError) << bad;
}

// A kept list is counted at what it holds, allocations included, so that the
// cache's bound is a bound on memory, not on text.
TEST(UpstreamAnswer, AKeptListIsCountedAtWhatItHolds) {
  if (test_memory::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator holds memory of its own";
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ',';
    std::string id = std::to_string(i);
    text += item(std::string(64 - id.size(), '0') + id, R"({"confirmed":true,"block_time":1690000000})",
                 R"(,"vout":[{"value":1234,"scriptpubkey_address":"bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"}])");
  }
  text += "]";
  const std::size_t before = mallinfo2().uordblks;
  auto list = std::make_unique<services::TxList>(services::read_tx_list(text));
  const std::size_t allocated = mallinfo2().uordblks - before;
  const std::size_t counted = services::held_bytes(*list);
  EXPECT_GE(counted, allocated * 95 / 100) << "allocated " << allocated;
  EXPECT_LE(counted, allocated * 115 / 100) << "allocated " << allocated;
  EXPECT_LE(counted, text.size() + list->size() * 100);  // a few words per item beside its text
}

}  // namespace
