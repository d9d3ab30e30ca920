// Real transactions for tests whose coins must survive the wallet's check
// against their previous transaction: one made-up input, outputs paying the
// given addresses. Their txid is their true hash. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bitcoin/address.h"
#include "bitcoin/transaction.h"

namespace test_tx {

// A transaction paying values[i] to addresses[i]; tag makes the input, and so
// the txid, differ between transactions with the same outputs.
inline bitcoin::Transaction funding(const std::vector<std::pair<std::string, std::int64_t>>& outputs,
                                    std::uint8_t tag) {
  bitcoin::Transaction tx;
  bitcoin::TxIn in;
  in.prevout.hash.fill(tag);
  in.prevout.n = tag;
  in.script_sig = {0x51};
  tx.inputs.push_back(in);
  for (const auto& [address, value] : outputs) tx.outputs.push_back({value, bitcoin::address_to_script(address)});
  return tx;
}

inline bitcoin::Transaction funding(const std::string& address, std::int64_t value, std::uint8_t tag) {
  return funding({{address, value}}, tag);
}

inline std::string hex_of(const bitcoin::Transaction& tx) { return bitcoin::to_hex(bitcoin::serialize(tx)); }

}  // namespace test_tx
