// The service answers as synchronisation consumes them: the input is JSON
// text, parsed as the request layer parses a body. An array gives one answer
// per batch, in the order the scan asks (chain 0 then chain 1); any other
// value answers every batch. The batches are the real addresses of the
// BIP-84 test account. Allowed outcomes: a wallet state, a ValueError (not
// JSON) or an AnswerError (a report of the wrong shape).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_core/errors.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/remote/services.h"
#include "wallet_core/remote/sync.h"
#include "wallet_core/remote/sync_scan.h"

namespace {

// Enough batches for the gap logic to matter, few enough to stay quick.
constexpr int kMaxBatches = 6;

const std::vector<std::string>& batch(int chain, int number) {
  static const std::vector<std::vector<std::string>> batches = [] {
    const wallet::Account acc(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
    std::vector<std::vector<std::string>> out;
    for (int c : {0, 1})
      for (int b = 0; b < kMaxBatches; ++b) {
        std::vector<std::string> addrs;
        for (int k = 0; k < wallet::GAP; ++k)
          addrs.push_back(acc.address(c, static_cast<std::uint32_t>(b * wallet::GAP + k)));
        out.push_back(std::move(addrs));
      }
    return out;
  }();
  return batches[static_cast<std::size_t>(chain * kMaxBatches + number)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wallet::Json answers;
  try {
    answers = wallet::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const wallet::ValueError&) {
    return 0;
  }
  try {
    wallet::detail::ScanState s;
    std::size_t next_answer = 0;
    for (wallet::Chain chain : {wallet::RECEIVE, wallet::CHANGE}) {
      int gap = 0;
      for (int b = 0; b < kMaxBatches && gap < wallet::GAP; ++b) {
        const wallet::Json* answer = &answers;
        if (answers.is_array()) {
          if (next_answer >= answers.size()) break;
          answer = &answers[next_answer++];
        }
        gap = wallet::detail::take_batch(s, *answer, batch(chain, b), chain,
                                         static_cast<std::uint32_t>(b * wallet::GAP), gap);
      }
    }
    const wallet::WalletState st = wallet::detail::finish(std::move(s));
    (void)st;
  } catch (const wallet::AnswerError&) {}
  return 0;
}
