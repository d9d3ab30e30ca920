// What the backend keeps of an upstream's answer: the input is the text an
// upstream sends for a list of coins or of transactions. The compact forms
// the backend writes must read back as exactly the value a JSON reader finds
// in the input, item by item, with the txid and status noted as that reader
// sees them; and what the backend refuses must be what is not such a list.
// The coins read from a list of transactions name transactions of the list.
// Allowed outcomes: the forms, or an UpstreamError.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bitcoin/bytes.h"
#include "services/backend/history_coins.h"
#include "services/backend/upstream.h"
#include "services/backend/upstream_answer.h"

namespace {

using Json = nlohmann::ordered_json;

// What a list of transactions must be, read the plain way.
bool is_tx_list(const Json& v) {
  if (!v.is_array()) return false;
  for (const Json& item : v) {
    if (!item.is_object() || !item.contains("txid") || !item["txid"].is_string()) return false;
    const std::string& txid = item["txid"].get_ref<const std::string&>();
    if (txid.size() != 64 || !bitcoin::is_hex(txid)) return false;
    if (!item.contains("status") || !item["status"].is_object()) return false;
    const Json& status = item["status"];
    if (!status.contains("confirmed") || !status["confirmed"].is_boolean()) return false;
  }
  return true;
}

// Arrays and objects inside one another, the value itself included.
std::size_t depth(const Json& v) {
  std::size_t inner = 0;
  if (v.is_structured())
    for (const Json& child : v) inner = std::max(inner, depth(child));
  return v.is_structured() ? inner + 1 : 0;
}

// An output script some corpus items pay.
const std::string kScript = "0014" + std::string(40, '1');

// The reader refuses lists nesting deeper than any Esplora answer does.
constexpr std::size_t kReaderDepth = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json plain = Json::parse(text, nullptr, false);

  try {
    const std::string whole = services::read_list(text);
    if (plain.is_discarded() || !plain.is_array() || Json::parse(whole) != plain) std::abort();
  } catch (const services::UpstreamError&) {
    // Only what nests past the reader's bound may be refused when it is a list.
    if (plain.is_array() && depth(plain) <= kReaderDepth) std::abort();
  }

  try {
    const services::TxList list = services::read_tx_list(text);
    if (plain.is_discarded() || !is_tx_list(plain) || list.size() != plain.size()) std::abort();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& item = plain[i];
      if (Json::parse(list[i].json) != item) std::abort();
      if (services::txid_hex(list[i].txid) != bitcoin::ascii_lower(item["txid"].get<std::string>())) std::abort();
      if (list[i].confirmed != item["status"]["confirmed"].get<bool>()) std::abort();
    }
    // The coins read from it, for the script most items pay when the input
    // is made of real answers: a JSON list each of whose items names a
    // transaction the list holds, or an UpstreamError.
    try {
      const Json coins = Json::parse(services::coins_of_history(list, kScript));
      if (!coins.is_array()) std::abort();
      for (const Json& coin : coins) {
        const auto listed =
            std::find_if(plain.begin(), plain.end(), [&](const Json& tx) { return tx["txid"] == coin["txid"]; });
        if (listed == plain.end() || coin["status"] != (*listed)["status"]) std::abort();
      }
    } catch (const services::UpstreamError&) {}
  } catch (const services::UpstreamError&) {
    if (!plain.is_discarded() && is_tx_list(plain) && depth(plain) <= kReaderDepth) std::abort();
  }

  try {
    const services::AddressSummary s = services::read_summary(text);
    if (s.chain < 0 || s.mempool < 0) std::abort();
  } catch (const services::UpstreamError&) {}
  return 0;
}
