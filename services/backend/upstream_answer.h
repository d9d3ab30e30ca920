// Upstream answers read into what the backend keeps and hands on: an
// address's summary as its two counts, a list of coins as compact JSON text,
// and a list of transactions as one compact text per item beside what paging
// needs of it (its txid, whether it is confirmed). Lists are read with the
// SAX reader and written out as they are read, so no tree is ever built for
// them: what is kept is at most the size of the text received, and is what
// the bounds count. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// What the backend needs of an address's summary: chain_stats.tx_count and
// mempool_stats.tx_count.
struct AddressSummary {
  std::int64_t chain = 0;
  std::int64_t mempool = 0;
  bool used() const { return chain + mempool > 0; }
};

// A txid's 64 hex digits as the 32 bytes they spell (display order).
using TxidBytes = std::array<std::uint8_t, 32>;

// One transaction of an address's history, as the upstream wrote it.
struct TxItem {
  TxidBytes txid{};
  bool confirmed = false;
  std::string json;  // the item, compact JSON text
};
using TxList = std::vector<TxItem>;

// The txid in lower-case hex, as a cursor for the next page.
std::string txid_hex(const TxidBytes& txid);

// The counts of an Esplora address summary. Throws UpstreamError for text
// that is not one (not JSON, larger than a summary, a count missing, not a
// whole number or negative).
AddressSummary read_summary(std::string_view text);

// The JSON array in text, written compactly (no blanks, members in their
// order, strings escaped as the backend's own JSON is). Throws UpstreamError
// when text is not a JSON array.
std::string read_list(std::string_view text);

// The items of a JSON array of Esplora transactions, each written compactly.
// Throws UpstreamError unless every item is an object with a "txid" of 64 hex
// digits and a "status" object whose "confirmed" is true or false (where a
// member is given twice, the last one counts, as for any JSON reader).
TxList read_tx_list(std::string_view text);

// Bytes of memory a kept answer holds, allocations included.
std::size_t held_bytes(const std::string& text);
std::size_t held_bytes(const TxList& list);

// Appends the JSON string literal of text (quoted, escaped) to out.
void append_json_string(std::string& out, std::string_view text);

}  // namespace services
