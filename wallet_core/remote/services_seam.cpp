/*
 * Binds the Services interface to the HTTP functions of this namespace, each call passing on the
 * one Endpoints given at construction.
 */
#include "wallet_core/remote/services_seam.h"

#include <utility>

#include "wallet_core/remote/prev_tx.h"

namespace wallet {
namespace {

class HttpServices final : public Services {
 public:
  explicit HttpServices(Endpoints ep) : ep_(std::move(ep)) {}
  AddressReports fetch_addrs_in(RefreshScope& scope, const std::vector<std::string>& addrs,
                                SendGate* gate) const override {
    return wallet::fetch_addrs(addrs, ep_, scope, gate);
  }
  // The wallet:: is needed: inside the class, plain fees would find the member, which takes no
  // Endpoints.
  Json fees() const override { return wallet::fees(ep_); }
  Json fees_in(RefreshScope& scope) const override { return wallet::fees(ep_, scope); }
  std::string broadcast(const std::string& hex) const override { return wallet::broadcast(hex, ep_); }
  bitcoin::Transaction prev_tx(const std::string& txid) const override { return fetch_prev_tx(txid, ep_); }
  std::string tx_page_url(const std::string& txid) const override { return wallet::tx_page_url(txid, ep_); }

 private:
  // Const, so overlapping calls from several threads only read it.
  const Endpoints ep_;
};

}  // namespace

// The default for implementations without scoped fees: scope is ignored, so no place in flight is
// taken.
Json Services::fees_in(RefreshScope&) const { return fees(); }

std::shared_ptr<const Services> http_services(Endpoints ep) {
  return std::make_shared<const HttpServices>(std::move(ep));
}

}  // namespace wallet
