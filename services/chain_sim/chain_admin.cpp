// The simulated chain's admin interface (loopback only, enforced by the guard
// installed in chain_server): funding, mining, fee estimates, state.
#include <httplib.h>

#include "bitcoin/address.h"
#include "services/chain_sim/chain_routes.h"
#include "services/chain_sim/esplora_json.h"

namespace services {

namespace {

// Invalid UTF-8 in a string is replaced instead of making dump throw, so text echoed from a
// request cannot break the reply.
void send_json(httplib::Response& res, const EJson& value, int status = 200) {
  res.status = status;
  res.set_content(value.dump(-1, ' ', false, EJson::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, const std::string& why) { send_json(res, EJson{{"error", why}}, 400); }

// The request's JSON object; an empty body counts as {}.
std::optional<EJson> body_object(const httplib::Request& req, httplib::Response& res) {
  // When this returns nullopt the 400 reply is already written, and the handler has only to
  // return.
  if (req.body.empty()) return EJson::object();
  // The false turns parse exceptions off: bad JSON comes back as a discarded value. Valid JSON
  // that is no object, such as [] or 5, is refused by the same test.
  EJson v = EJson::parse(req.body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    send_error(res, "body must be a JSON object");
    return std::nullopt;
  }
  return v;
}

EJson block_json(const BlockInfo& b) {
  return EJson{{"height", b.height}, {"hash", b.hash}, {"time", b.time}, {"tx_count", b.txids.size()}};
}

}  // namespace

// The handlers keep a reference to `chain`, so it must outlive the server.
void add_chain_admin_routes(httplib::Server& svr, Chain& chain) {
  svr.Post("/admin/pay", [&chain](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    const EJson& b = *body;
    // contains() has to come first, because [] on a const object is undefined for a missing key.
    if (!b.contains("address") || !b["address"].is_string())
      return send_error(res, "\"address\" must be an address text");
    // Only the type is checked here: 1.0 is refused as a float, while 0 or -5 passes and is turned
    // down by the range check in pay, which also ends as a 400.
    if (!b.contains("value") || !b["value"].is_number_integer())
      return send_error(res, "\"value\" must be a whole number of satoshis");
    // Without the member, the payment is mined into a block at once.
    bool confirmed = true;
    if (b.contains("confirmed")) {
      if (!b["confirmed"].is_boolean()) return send_error(res, "\"confirmed\" must be true or false");
      confirmed = b["confirmed"].get<bool>();
    }
    // Covers the address decoding as well as the payment. A full chain answers 503, since the
    // request itself may be fine; a bad address, value or payment answers 400.
    try {
      bitcoin::Bytes script = bitcoin::address_to_script(b["address"].get<std::string>());
      std::string txid = chain.pay(script, b["value"].get<std::int64_t>(), confirmed);
      send_json(res, EJson{{"txid", txid}, {"confirmed", confirmed}});
    } catch (const ChainFull& e) {
      send_json(res, EJson{{"error", e.what()}}, 503);
    } catch (const TxRejected& e) {  // a payment nodes would not relay, such as dust
      send_error(res, e.what());
    } catch (const std::invalid_argument& e) {  // AddressError included
      send_error(res, e.what());
    }
  });
  svr.Post("/admin/mine",
           [&chain](const httplib::Request&, httplib::Response& res) { send_json(res, block_json(chain.mine())); });
  svr.Post("/admin/fees", [&chain](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    // Starts from the present estimates, so members the request leaves out keep their values and
    // {} just reports them.
    FeeEstimates f = chain.fees();
    std::pair<const char*, double*> members[] = {{"fastestFee", &f.fastest},
                                                 {"halfHourFee", &f.half_hour},
                                                 {"hourFee", &f.hour},
                                                 {"economyFee", &f.economy},
                                                 {"minimumFee", &f.minimum}};
    for (auto& [name, slot] : members) {
      if (!body->contains(name)) continue;
      const EJson& v = (*body)[name];
      // A member given as null counts as present and is refused. Returning here skips set_fees, so
      // a request is applied whole or not at all: a good fastestFee next to an hourFee of 0
      // changes nothing.
      if (!v.is_number() || v.get<double>() <= 0 || v.get<double>() > 1e6)
        return send_error(res, std::string("\"") + name + "\" must be a number above 0 and at most 1000000");
      *slot = v.get<double>();
    }
    chain.set_fees(f);
    send_json(res, fees_json(f));
  });
  svr.Get("/admin/state", [&chain](const httplib::Request&, httplib::Response& res) {
    // A copy, so height, tip and recent_blocks in one reply agree with each other.
    std::vector<BlockInfo> blocks = chain.blocks();
    EJson recent = EJson::array();
    // The last 20 blocks, oldest first: 25 blocks start at index 5. The comparison keeps the
    // unsigned subtraction from wrapping when there are fewer.
    for (std::size_t k = blocks.size() > 20 ? blocks.size() - 20 : 0; k < blocks.size(); ++k)
      recent.push_back(block_json(blocks[k]));
    send_json(res, EJson{{"height", blocks.back().height},
                         {"tip", blocks.back().hash},
                         {"mempool", chain.mempool_size()},
                         {"fees", fees_json(chain.fees())},
                         {"recent_blocks", std::move(recent)}});
  });
}

}  // namespace services
