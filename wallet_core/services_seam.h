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
#include "wallet_core/services.h"

namespace wallet {

class Services {
 public:
  virtual ~Services() = default;
  // As the free functions of services.h: address reports keyed by address,
  // the fee answer, and the backend's id for a broadcast transaction.
  virtual Json fetch_addrs(const std::vector<std::string>& addrs) const = 0;
  virtual Json fees() const = 0;
  virtual std::string broadcast(const std::string& hex) const = 0;
  // The explorer's web page for a transaction.
  virtual std::string tx_page_url(const std::string& txid) const = 0;
  // The transaction txid, checked against it (fetch_prev_tx). By default
  // there is none: a stand-in that serves no transactions throws AnswerError.
  virtual bitcoin::Transaction fetch_tx(const std::string& txid) const;
};

// The services of services.h at ep.
std::shared_ptr<const Services> http_services(Endpoints ep = {});

}  // namespace wallet
