/*
 * Binds the free service functions to one set of endpoints behind the Services interface. Each
 * override forwards its arguments together with the stored endpoints, which stay constant after
 * construction, so overlapping calls share no changing state here.
 */
#include "wallet_core/services_seam.h"

#include <utility>

#include "wallet_core/errors.h"
#include "wallet_core/prev_tx.h"

namespace wallet {
namespace {

class HttpServices final : public Services {
 public:
  explicit HttpServices(Endpoints ep) : ep_(std::move(ep)) {}
  // The wallet:: prefix is needed: inside the class the bare name finds this one-argument member,
  // not the free function.
  Json fetch_addrs(const std::vector<std::string>& addrs) const override { return wallet::fetch_addrs(addrs, ep_); }
  Json fees() const override { return wallet::fees(ep_); }
  std::string broadcast(const std::string& hex) const override { return wallet::broadcast(hex, ep_); }
  std::string tx_page_url(const std::string& txid) const override { return wallet::tx_page_url(txid, ep_); }
  bitcoin::Transaction fetch_tx(const std::string& txid) const override { return fetch_prev_tx(txid, ep_); }

 private:
  const Endpoints ep_;
};

}  // namespace

bitcoin::Transaction Services::fetch_tx(const std::string&) const {
  throw AnswerError("Este servicio no da transacciones");
}

std::shared_ptr<const Services> http_services(Endpoints ep) {
  return std::make_shared<const HttpServices>(std::move(ep));
}

}  // namespace wallet
