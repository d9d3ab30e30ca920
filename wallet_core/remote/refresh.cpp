/*
 * Runs the fee request on a second thread while the scan runs through sync_ahead, which hands over
 * the reports that fill the receipts.
 */
#include "wallet_core/remote/refresh.h"

#include <future>

#include "wallet_core/errors.h"

namespace wallet {

RefreshAnswers refresh_answers(const PublicAccount& acc, const Services& services, const ScanHint& hint,
                               RefreshScope& scope) {
  auto fees = std::async(std::launch::async, [&] { return services.fees_in(scope); });
  RefreshAnswers out;
  // A scan failure leaves through here; the future waits for the fee request.
  out.state = sync_ahead(
      acc,
      [&](const std::vector<std::string>& batch, SendGate& gate) {
        return services.fetch_addrs_in(scope, batch, &gate);
      },
      hint, [&out](const AddressReports& reports, const std::vector<std::string>& batch) {
        out.receipts.note(reports, batch);
      });
  const Json fee_answer = fees.get();
  // Only the reading is guarded: get() above stands outside, so a fee request that failed throws
  // to the caller.
  try {
    out.fees = read_fee_estimates(fee_answer);
  } catch (const AnswerError& e) {
    out.fee_fault = e.what();
  }
  return out;
}

}  // namespace wallet
