// The service answers as synchronisation consumes them: the input is the
// text of the answers as it arrives, read as the request layer reads it
// (json_stream.h, with the reader of address reports), split at 0xFF bytes
// (never part of UTF-8 text) into one answer per batch, in the order the
// scan asks (chain 0 then chain 1); an input without one answers every
// batch. Each answer is fed in pieces of a few bytes, as a slow network
// hands them over. The batches are the real addresses of the BIP-84 test
// account. Allowed outcomes: a wallet state, a ValueError (not JSON, or past
// a bound) or an AnswerError (a report of the wrong shape).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_core/errors.h"
#include "wallet_core/keys/keys.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/report_reader.h"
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

// One answer's text read into the reports of addrs, in pieces whose sizes
// come from the text itself.
wallet::AddressReports read(std::string_view text, const std::vector<std::string>& addrs,
                            const std::shared_ptr<wallet::KeptBudget>& budget) {
  wallet::detail::ReportsReader reader(wallet::detail::ReportsReader::Shape::reports, addrs, budget);
  wallet::JsonStream stream(reader, wallet::ANSWER_ADDRESS_BATCH);
  const std::size_t piece = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 7;
  for (std::size_t at = 0; at < text.size(); at += piece) stream.feed(text.substr(at, piece));
  stream.finish();
  reader.finish();
  return reader.reports();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> answers;
  for (std::size_t from = 0;;) {
    const std::size_t cut = input.find('\xff', from);
    answers.push_back(input.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  // A small budget, so that its bound is met too.
  const auto budget = std::make_shared<wallet::KeptBudget>(1u << 20);
  try {
    wallet::detail::ScanState s;
    std::size_t next_answer = 0;
    for (wallet::Chain chain : {wallet::RECEIVE, wallet::CHANGE}) {
      int gap = 0;
      for (int b = 0; b < kMaxBatches && gap < wallet::GAP; ++b) {
        std::string_view answer = answers[0];
        if (answers.size() > 1) {
          if (next_answer >= answers.size()) break;
          answer = answers[next_answer++];
        }
        wallet::AddressReports reports = read(answer, batch(chain, b), budget);
        gap = wallet::detail::take_batch(s, reports, batch(chain, b), chain,
                                         static_cast<std::uint32_t>(b * wallet::GAP), gap);
      }
    }
    const wallet::WalletState st = wallet::detail::finish(std::move(s));
    (void)st;
  } catch (const wallet::ValueError&) {
  } catch (const wallet::AnswerError&) {}
  return 0;
}
