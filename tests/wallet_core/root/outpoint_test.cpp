/*
 * Checks that an outpoint is read only from 64 hex digits, a colon and a decimal 32-bit index, and
 * that other text gives an empty result.
 */
#include "wallet_core/outpoint.h"

#include <string>

#include <gtest/gtest.h>

namespace wallet {
namespace {

TEST(OutpointTest, ReadsTxidColonVoutOnly) {
  const std::string id(64, 'a');
  EXPECT_EQ(Outpoint::from_text(id + ":0")->text(), id + ":0");
  // 4294967295 is the largest 32-bit index; one more is refused below.
  EXPECT_EQ(Outpoint::from_text(std::string(64, 'A') + ":4294967295")->vout, 4294967295u);
  for (const std::string& bad : {id, id + ":", id + ":-1", id + ":4294967296", id + ":1x", id.substr(1) + ":0",
                                 "x" + id.substr(1) + ":0", id + ": 1", std::string()})
    EXPECT_FALSE(Outpoint::from_text(bad)) << bad;
}

}  // namespace
}  // namespace wallet
