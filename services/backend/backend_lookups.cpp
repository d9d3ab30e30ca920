// How many upstream lookups an address batch would start, so that a client's
// allowance can be checked before any of them is made.
#include <set>

#include "bitcoin/address.h"
#include "services/backend/backend.h"

namespace services {

std::size_t Backend::lookups_for(const std::string& body) const {
  const OJson request = OJson::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("addresses") || !request["addresses"].is_array()) return 0;
  if (request["addresses"].size() > config_.max_batch) return 0;
  std::set<std::string> misses;
  for (const auto& item : request["addresses"]) {
    if (!item.is_string()) return 0;
    const std::string& a = item.get_ref<const std::string&>();
    try {
      bitcoin::address_to_script(a);
    } catch (const std::exception&) {
      return 0;  // refused whole, with no lookup
    }
    if (!cache_.fresh("/address/" + a)) misses.insert(a);
  }
  return misses.size();
}

}  // namespace services
