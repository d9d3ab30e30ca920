// The simulated chain's transaction intake: the input is the raw transaction
// bytes. The parser either gives a transaction that serialises back to the
// same bytes or refuses with TxParseError; the chain's accept path (sent the
// bytes as hex, as POST /api/tx does) either accepts or refuses with
// TxRejected. The chain holds a few coins of the BIP-84 test account in its
// mempool, the same at every run, so that seeds spending them reach the
// script and signature checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitcoin/script.h"
#include "bitcoin/transaction.h"
#include "services/chain_sim/chain.h"
#include "wallet_core/keys/keys.h"

namespace {

const std::vector<bitcoin::Bytes>& funded_scripts() {
  static const std::vector<bitcoin::Bytes> scripts = [] {
    const wallet::Account acc(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
    std::vector<bitcoin::Bytes> out;
    for (std::uint32_t i = 0; i < 3; ++i) out.push_back(bitcoin::p2wpkh_script(acc.key(0, i).pubkey));
    return out;
  }();
  return scripts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bitcoin::ByteView raw(data, size);
  try {
    const bitcoin::Transaction tx = bitcoin::parse(raw);
    const bitcoin::Bytes again = bitcoin::serialize(tx);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    (void)bitcoin::txid(tx);
    (void)bitcoin::vsize(tx);
  } catch (const bitcoin::TxParseError&) {}

  // Coins of 100 000 sat, 50 000 sat and 20 000 sat, in the mempool (no
  // block: mining stamps the wall-clock time, and the runs must repeat).
  services::Chain chain;
  const std::int64_t values[] = {100'000, 50'000, 20'000};
  for (std::size_t i = 0; i < 3; ++i) chain.pay(funded_scripts()[i], values[i], false);
  try {
    chain.submit(bitcoin::to_hex(raw));
  } catch (const services::TxRejected&) {}
  return 0;
}
