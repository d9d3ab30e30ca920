// The BIP-84 reference account as the fake services report it: receive 0
// with a confirmed coin of 1 000 000 sat and a payment of 20 000 sat + 141
// fee in its history, receive 2 with an unconfirmed coin of 500 000 sat (so
// receive 1 is skipped and the next address is index 3), and fees
// 20/10/5/2. For the window tests and the accessibility walk alike.
#pragma once

#include <string>

#include "fake_services.h"
#include "funding_tx.h"
#include "wallet_core/wallet.h"

namespace gui_test {

// The BIP-84 reference phrase: its addresses are published.
inline const std::string ABANDON =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// An address outside the wallet (BIP-173's example).
inline const std::string OUTSIDE = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
// The reference account; built once, as deriving it is slow.
inline const wallet::Account& reference_account() {
  static const wallet::Account acc{ABANDON};
  return acc;
}
// The coins' transactions are real, so that they pass the check against
// their previous transaction; TX_C only appears in the history.
inline const bitcoin::Transaction FUND_A = test_tx::funding(reference_account().address(0, 0), 1000000, 0xaa);
inline const bitcoin::Transaction FUND_B = test_tx::funding(reference_account().address(0, 2), 500000, 0xbb);
inline const std::string TX_A = bitcoin::txid(FUND_A), TX_B = bitcoin::txid(FUND_B), TX_C(64, 'c');

// Sets the reports, and the coins' transactions, of the reference account.
inline void serve_reference_wallet(FakeServices& services) {
  const wallet::Account& acc = reference_account();
  const auto r = [&](std::uint32_t i) { return acc.address(0, i); };
  wallet::Json pay_out = {
      {"txid", TX_C},
      {"vin", wallet::Json::array({{{"prevout", {{"value", 20141}, {"scriptpubkey_address", r(0)}}}}})},
      {"vout", wallet::Json::array({{{"value", 20000}, {"scriptpubkey_address", OUTSIDE}}})},
      {"status", {{"confirmed", true}, {"block_time", 1690000000}}}};
  services.set_report(r(0), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(TX_A, 0, 1000000, true)})},
                             {"txs", wallet::Json::array({receipt_tx(TX_A, r(0), 1000000, 1700000000), pay_out})}});
  services.set_report(r(2), {{"used", true},
                             {"utxos", wallet::Json::array({coin_item(TX_B, 0, 500000, false)})},
                             {"txs", wallet::Json::array({receipt_tx(TX_B, r(2), 500000, 0)})}});
  services.add_tx(test_tx::hex_of(FUND_A));
  services.add_tx(test_tx::hex_of(FUND_B));
}

}  // namespace gui_test
