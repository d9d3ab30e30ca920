// Requests to the wallet backend, with the Esplora explorer as fallback.
// Calls block; they share no state and are safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wallet_core/errors.h"
#include "wallet_core/json_text.h"
#include "wallet_core/remote/bounded_json.h"
#include "wallet_core/remote/config.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/send_gate.h"

namespace wallet {

// Service roots, fixed at build time (CMake WALLET_API / WALLET_ESPLORA).
inline const std::string API = WALLET_API_URL;          // ".../wallet/api/"
inline const std::string ESPLORA = WALLET_ESPLORA_URL;  // ".../api"

// Where requests go. The program always uses the defaults; tests point them at
// servers on 127.0.0.1.
struct Endpoints {
  std::string api = API;
  std::string esplora = ESPLORA;
  std::chrono::seconds timeout{30};
  std::string ca_file;  // empty: the system's trusted certificates
};

// The explorer's web page for a transaction: ep.esplora without its trailing
// "/api", + "/tx/" + txid (the scheme kept, so a local explorer works too).
std::string tx_page_url(const std::string& txid, const Endpoints& ep = {});

// One request on its own connection: POST of body in the program's JSON form
// when given, GET otherwise. Returns the parsed body, read and parsed within
// limit (bounded_json.h). Throws NetworkError (connection, time-out, TLS,
// plain http to a non-loopback host, a body above limit.bytes), HttpError
// (status outside 2xx), ValueError (body not JSON, or beyond limit).
Json request_json(const std::string& url, const std::optional<Json>& body, const Endpoints& ep,
                  const AnswerLimit& limit = ANSWER_ANY);

// Address reports {"used","utxos","txs"} keyed by address: the backend's
// "addresses" member unchanged, or built from the explorer if the backend
// fails in any way, each with its whole history read page by page
// (explorer.h). An explorer failure passes through: AnswerError for an answer
// of the wrong shape (its "tx_count" figures included), RateLimited when it
// keeps limiting requests past the wait allowed (rate_limit.h), ValueError
// for a history beyond the bound.
Json fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep = {});

// The same within one refresh, whose requests share scope: a backend that
// has failed once in the refresh is not asked again (the explorer answers at
// once), and the explorer is asked for several addresses at once within the
// scope's bound. With a gate the backend request is prepared (send_gate.h):
// RequestDropped when the gate drops, nothing sent.
Json fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope,
                 SendGate* gate = nullptr);

// Fee estimates {"fast","normal","slow","economy"}: the backend's answer
// unchanged, or mapped from the explorer's recommended fees (AnswerError when
// one of its four members is missing, RateLimited as for fetch_addrs).
Json fees(const Endpoints& ep = {});
// The same within one refresh (see fetch_addrs).
Json fees(const Endpoints& ep, RefreshScope& scope);

// Hands a signed transaction to the backend; returns its "txid". A rejection
// (HTTP error status) is a ValueError quoting the backend's "error" text as
// its words, cleaned and cut (refusal_message), or the HttpError's
// description when the error body has no "error"; an error
// body that is JSON but no object is an AnswerError. A success answer without
// a text "txid" is an AnswerError; other failures pass through.
std::string broadcast(const std::string& hex, const Endpoints& ep = {});

}  // namespace wallet
