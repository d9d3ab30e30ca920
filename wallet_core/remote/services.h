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
#include "wallet_core/remote/http_client.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/reports.h"
#include "wallet_core/remote/send_gate.h"

namespace wallet {

// What a broadcast cut by its time-out tells the user.
inline constexpr char SENT_UNKNOWN[] =
    "El servicio no terminó de responder a tiempo y no se sabe si el pago ha salido: puede que se haya "
    "enviado. Pulsa «Actualizar» y mira el historial antes de volver a intentarlo, para no pagar dos veces.";

// Service roots, fixed at build time (CMake WALLET_API / WALLET_ESPLORA).
inline const std::string API = WALLET_API_URL;          // ".../wallet/api/"
inline const std::string ESPLORA = WALLET_ESPLORA_URL;  // ".../api"

// Where requests go. The program always uses the defaults; tests point them at
// servers on 127.0.0.1.
struct Endpoints {
  std::string api = API;
  std::string esplora = ESPLORA;
  // Bounds each request whole, from its start to its answer's last byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::string ca_file;  // empty: the system's trusted certificates

  // How a request to these services runs (http_client.h): their time-out
  // and certificates, and a body bounded as limit says.
  detail::HttpOptions http(const AnswerLimit& limit) const;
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

// Address reports {"used","utxos","txs"} for addrs, read into records as
// they arrive (reports.h): the backend's "addresses" member, or built from
// the explorer if the backend fails in any way (a time-out, an answer beyond
// its bounds or without "addresses" included), each with its whole history
// read page by page (explorer.h). A report of the wrong shape in the
// backend's answer is no backend failure: AddressReports::at reports it. An
// explorer failure passes through: AnswerError for an answer of the wrong
// shape (its "tx_count" figures included), RateLimited when it keeps
// limiting requests past the wait allowed (rate_limit.h), ValueError for a
// history beyond the bound.
AddressReports fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep = {});

// The same within one refresh, whose requests share scope: a backend that
// has failed once in the refresh is not asked again (the explorer answers at
// once), the explorer is asked for several addresses at once, every request
// holds one of the scope's places in flight, and what is kept is charged to
// the scope's budget (AnswerBoundsError past it). With a gate the backend
// request is prepared (send_gate.h) while the scope has room for one more
// prepared connection, and otherwise waits at the gate unconnected:
// RequestDropped when the gate drops, nothing sent.
AddressReports fetch_addrs(const std::vector<std::string>& addrs, const Endpoints& ep, RefreshScope& scope,
                           SendGate* gate = nullptr);

// Fee estimates {"fast","normal","slow","economy"}: the backend's answer
// unchanged, or mapped from the explorer's recommended fees (AnswerError when
// one of its four members is missing, RateLimited as for fetch_addrs).
Json fees(const Endpoints& ep = {});
// The same within one refresh (see fetch_addrs; a small answer, parsed whole).
Json fees(const Endpoints& ep, RefreshScope& scope);

// Hands a signed transaction to the backend; returns its "txid". A rejection
// (HTTP error status) is a ValueError quoting the backend's "error" text as
// its words, cleaned and cut (refusal_message), or the HttpError's
// description when the error body has no "error"; an error
// body that is JSON but no object is an AnswerError. A success answer without
// a text "txid" is an AnswerError. A request cut by its time-out is a
// ValueError saying that the payment may have gone out and that the wallet
// should be refreshed before trying again (SENT_UNKNOWN); other failures
// pass through.
std::string broadcast(const std::string& hex, const Endpoints& ep = {});

}  // namespace wallet
