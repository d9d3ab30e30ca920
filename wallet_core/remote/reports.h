// Checked reading of the services' address reports into plain records, so that
// synchronisation never works on an answer of the wrong shape. Internal to
// wallet_core; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitcoin/amount.h"
#include "wallet_core/json_text.h"
#include "wallet_core/txid.h"

namespace wallet::detail {

using bitcoin::MAX_MONEY;

// A coin item.
struct CoinItem {
  Txid txid;
  std::uint32_t vout = 0;
  std::int64_t value = 0;
  bool confirmed = false;
};

// An input's spent output or an output, when its script has an address;
// amounts paid to or from no address never concern the wallet.
struct Flow {
  std::string address;
  std::int64_t value = 0;
};

// A transaction item, reduced to what the history needs.
struct TxItem {
  Txid txid;
  std::vector<Flow> ins;   // spent outputs with an address ("prevout" present)
  std::vector<Flow> outs;  // outputs with an address
  bool confirmed = false;
  std::optional<std::int64_t> time;  // "block_time"
  std::optional<std::int64_t> fee;   // "fee", when the service gives it
};

// An address report. The lists are read only when the address is used.
struct Report {
  bool used = false;
  std::vector<CoinItem> utxos;
  std::vector<TxItem> txs;
};

// The report for address in answer (a fetch_addrs result). Throws AnswerError
// when answer is not an object, the address has no report, or a member that
// is read is missing, of the wrong type or out of range (amounts 0..MAX_MONEY,
// "fee" included when present, "vout" and "block_time" within 32 bits, "txid"
// 64 hex digits).
Report read_report(const Json& answer, const std::string& address);

}  // namespace wallet::detail
