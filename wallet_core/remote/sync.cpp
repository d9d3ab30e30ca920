// The gap-limit scan and the history built from it. Everything is collected
// in locals and returned at the end, so a failure anywhere leaves no partial
// state behind.
#include "wallet_core/remote/sync.h"

#include "wallet_core/remote/scan_ahead.h"
#include "wallet_core/remote/sync_scan.h"

namespace wallet {
namespace {

void scan_chain(const PublicAccount& acc, Chain chain, const FetchAddrs& fetch, detail::ScanState& s) {
  std::uint32_t index = 0;
  int gap = 0;
  // The gap is compared only after a whole batch: a chain is scanned in
  // batches of GAP until one holds no used address.
  while (gap < GAP) {
    detail::check_scan_length(chain, index);
    std::vector<std::string> batch;
    batch.reserve(GAP);
    for (int k = 0; k < GAP; ++k) batch.push_back(acc.address(chain, index + k));
    AddressReports reports = fetch(batch);
    gap = detail::take_batch(s, reports, batch, chain, index, gap);
    index += GAP;
  }
}

}  // namespace

WalletState sync(const Account& acc, const Endpoints& ep, const ScanHint& hint) {
  RefreshScope scope;
  return sync_ahead(
      *acc.public_view(),
      [&](const std::vector<std::string>& batch, SendGate& gate) { return fetch_addrs(batch, ep, scope, &gate); },
      hint);
}

WalletState sync(const Account& acc, const FetchAddrs& fetch) { return sync(*acc.public_view(), fetch); }

WalletState sync(const PublicAccount& acc, const FetchAddrs& fetch) {
  detail::ScanState s;
  for (Chain chain : {RECEIVE, CHANGE}) scan_chain(acc, chain, fetch, s);
  return detail::finish(std::move(s));
}

}  // namespace wallet
