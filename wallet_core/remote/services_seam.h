// The outside services as one object the session talks to: the real ones
// over HTTP (the program), or a stand-in in the same process (the session's
// tests). Implementations must be safe to call from several threads at once:
// refreshes and broadcasts run on background threads and may overlap.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bitcoin/transaction.h"
#include "wallet_core/json_text.h"
#include "wallet_core/remote/services.h"

namespace wallet {

class Services {
 public:
  virtual ~Services() = default;
  // The address reports of addrs within one refresh, as services.h's
  // scoped fetch_addrs reads them: scope shared by the refresh's requests,
  // and gate (when given) holding the request until it opens
  // (RequestDropped when it drops). A stand-in that has nothing to prepare
  // waits at the gate, then answers.
  virtual AddressReports fetch_addrs_in(RefreshScope& scope, const std::vector<std::string>& addrs,
                                        SendGate* gate) const = 0;
  // The fee answer, as services.h's fees: on its own, or within a refresh.
  virtual Json fees() const = 0;
  virtual Json fees_in(RefreshScope& scope) const;
  // The backend's id for a broadcast transaction.
  virtual std::string broadcast(const std::string& hex) const = 0;
  // The transaction with that txid (64 hex digits), as fetch_prev_tx
  // fetches it. Callers must not trust it before checking its hash
  // (PrevTxCache does): a stand-in may answer anything.
  virtual bitcoin::Transaction prev_tx(const std::string& txid) const = 0;
  // The explorer's web page for a transaction.
  virtual std::string tx_page_url(const std::string& txid) const = 0;
};

// The services of services.h at ep.
std::shared_ptr<const Services> http_services(Endpoints ep = {});

}  // namespace wallet
