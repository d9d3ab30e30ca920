// The history as a CSV file for accountants and spreadsheets. Pure text
// building plus one atomic write; no shared state, safe from any thread.
//
// Format (the header is frozen: tools import it):
//   Fecha (UTC),TXID,Importe (BTC),Comisión (BTC),Confirmada
// UTF-8 without a byte-order mark; every line, the last included, ends in
// CRLF as RFC 4180 asks; a field is quoted only when it holds a comma, a
// quote, CR or LF (quotes doubled inside).
//   Fecha (UTC)    block time as yyyy-MM-dd HH:mm:ss in UTC; empty while
//                  unconfirmed
//   Importe (BTC)  the entry's delta: what it did to the balance, fee
//                  included; "-" for money out, no sign for money in; always
//                  8 decimals after a dot
//   Comisión (BTC) the fee of a payment of ours (delta < 0), never signed;
//                  empty when the wallet did not pay or the service did not say
//   Confirmada     "sí" or "no"
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wallet_core/records.h"

namespace wallet {

inline constexpr const char* HISTORY_CSV_HEADER = "Fecha (UTC),TXID,Importe (BTC),Comisión (BTC),Confirmada";

// The whole CSV text for txs, one row per entry in the given order.
std::string history_csv(const std::vector<HistoryEntry>& txs);

// history_csv(txs) written to path with write_file_atomic (mode 0600).
// Throws std::system_error when the file cannot be written; an existing
// file at path is then left as it was.
void export_history_csv(const std::filesystem::path& path, const std::vector<HistoryEntry>& txs);

}  // namespace wallet
