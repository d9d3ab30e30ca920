#include "wallet_core/remote/refresh.h"

#include <future>

namespace wallet {

RefreshAnswers refresh_answers(const PublicAccount& acc, const Services& services, const ScanHint& hint,
                               RefreshScope& scope, const BatchSeen& on_batch) {
  auto fees = std::async(std::launch::async, [&] { return services.fees_in(scope); });
  RefreshAnswers out;
  // A scan failure leaves through here; the future waits for the fee request.
  out.state = sync_ahead(
      acc,
      [&](const std::vector<std::string>& batch, SendGate& gate) {
        return services.fetch_addrs_in(scope, batch, &gate);
      },
      hint, on_batch);
  out.fees = fees.get();
  return out;
}

}  // namespace wallet
