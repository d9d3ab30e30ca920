// The fixture of the relay-policy tests: a chain whose premine gives alice a
// coin, keys, transactions built to a chosen fee, and the check that a
// transaction is accepted or refused with the nodes' wording.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chain_signing.h"
#include "services/chain_sim/chain.h"

namespace chain_policy_fixture {

using namespace chain_signing;
using services::Chain;
using services::TxRejected;

class PolicyTest : public ::testing::Test {
 public:
  // Alice holds a coin of the premine (height 1) for the relative time locks.
  PolicyTest() : chain(1'700'000'000, {}, {bitcoin::TxOut{1'000'000, Key(1).script}}) {}

  Spendable fund(const Key& k, std::int64_t value, bool confirmed = true) {
    return {chain.pay(k.script, value, confirmed), 0, value, &k};
  }
  Spendable premined() { return {chain.blocks()[1].txids.at(0), 0, 1'000'000, &alice}; }
  int tip() const { return chain.height(); }

  // tx with its last output set so that the fee is fee_of(vsize) (exact) or
  // at least that, signed. Signature lengths move the vsize by a byte, so the
  // fee and the vsize can chase each other; an exact fee then takes a
  // different (still unlocked) sequence for new signatures.
  static Transaction with_fee(Transaction tx, const std::vector<Spendable>& coins,
                              const std::function<std::int64_t(std::int64_t)>& fee_of, bool exact = false) {
    std::int64_t in = 0, others = 0;
    for (const auto& c : coins) in += c.value;
    for (std::size_t k = 0; k + 1 < tx.outputs.size(); ++k) others += tx.outputs[k].value;
    std::int64_t fee = fee_of(200);
    for (int round = 0; round < 40; ++round) {
      tx.outputs.back().value = in - others - fee;
      sign_all(tx, coins);
      const std::int64_t wanted = fee_of(bitcoin::vsize(tx));
      if (wanted == fee || (!exact && wanted < fee)) return tx;
      fee = wanted;
      if (exact && round % 4 == 3) tx.inputs[0].sequence ^= 0x3;  // 0xFFFFFFFD <-> 0xFFFFFFFE
    }
    ADD_FAILURE() << "the fee did not settle";
    return tx;
  }
  static Transaction at_fee(const std::vector<Spendable>& coins, std::vector<bitcoin::TxOut> outputs,
                            const std::function<std::int64_t(std::int64_t)>& fee_of, bool exact = false) {
    return with_fee(unsigned_spend(coins, outputs), coins, fee_of, exact);
  }

  Chain chain;
  Key alice{1}, bob{2}, carol{3};
};

// "" accepts; otherwise the reason must start with `reason`, in which
// {txid}, {vsize} and {vsize-1} stand for the transaction's own.
struct Case {
  const char* name;
  std::function<Transaction(PolicyTest&)> make;
  std::string reason;
};

inline std::string expand(std::string text, const Transaction& tx) {
  const std::int64_t v = bitcoin::vsize(tx);
  for (auto [key, value] : {std::pair<std::string, std::string>{"{txid}", bitcoin::txid(tx)},
                            {"{vsize-1}", std::to_string(v - 1)},
                            {"{vsize}", std::to_string(v)}})
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  return text;
}

inline void expect_outcome(Chain& chain, const Transaction& tx, const std::string& reason) {
  try {
    const std::string txid = chain.submit(hex_of(tx));
    EXPECT_TRUE(reason.empty()) << "accepted, expected " << reason;
    EXPECT_EQ(txid, bitcoin::txid(tx));
  } catch (const TxRejected& e) {
    const std::string wanted = expand(reason, tx);
    EXPECT_FALSE(wanted.empty()) << "refused: " << e.what();
    EXPECT_EQ(std::string(e.what()).rfind(wanted, 0), 0u) << e.what() << "\nexpected: " << wanted;
  }
}

// A spend of `coins` in the given version, paying 2 sat/vB, the rest to the
// last of `outputs`.
inline Transaction versioned(std::int32_t version, const std::vector<Spendable>& coins,
                             std::vector<bitcoin::TxOut> outputs) {
  Transaction tx = unsigned_spend(coins, std::move(outputs));
  tx.version = version;
  return PolicyTest::with_fee(tx, coins, [](std::int64_t v) { return 2 * v; });
}

}  // namespace chain_policy_fixture
