// The HTTP(S) transport under the service requests: one libcurl handle and one
// connection per call, nothing kept between calls. Internal to wallet_core;
// every function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wallet_core/remote/send_gate.h"

namespace wallet::detail {

// Largest response body accepted by default; each request passes the bound
// of its own kind of answer (bounded_json.h), and an endless answer must not
// exhaust memory.
inline constexpr std::size_t MAX_BODY = 32u << 20;

// What the server answered, whatever the status.
struct HttpReply {
  long status = 0;
  std::string reason;  // the status line's phrase, or the standard one
  std::string body;
  std::string retry_after;  // the Retry-After header's value, printable ASCII; empty when absent
};

// Where the body of a 2xx answer goes as it arrives, piece by piece, instead
// of being kept in the reply; it may throw to stop the reading.
using BodySink = std::function<void(std::string_view piece)>;

// How one exchange runs: its bounds, the certificates it trusts, and what
// waits for it or takes its body. timeout and ca_file come from the
// service's Endpoints; the rest has its plain default.
struct HttpOptions {
  std::chrono::milliseconds timeout{0};
  std::string ca_file;                // empty: the system's certificates
  std::size_t max_body = MAX_BODY;    // largest body accepted
  SendGate* gate = nullptr;           // where the request waits, if anywhere
  std::function<bool()> still_wanted; // asked as the gate opens, when given
  BodySink on_body;                   // where a 2xx body goes, when given
};

// One exchange with url: POST of body_text when given, GET otherwise, both with
// "Content-Type: application/json" and "User-Agent: TorvaleWallet/1.0".
// The whole exchange, from its start to the answer's last byte, is bounded by
// opt.timeout (connecting included; for a prepared request, from the moment
// its gate opens): an answer that trickles in is cut like one that never
// comes. Redirections are not followed. Server certificates are verified,
// against opt.ca_file alone when it is not empty. Hosts other than this
// machine go through the proxy the environment names, as libcurl reads it
// (ALL_PROXY, HTTPS_PROXY, NO_PROXY; socks5h:// for Tor); a proxy that cannot
// be reached fails the request, never falls back to a direct connection.
// This machine is always reached directly.
// With opt.gate, the request waits at it once connected (TLS included): sent
// when it opens, never sent when it drops (RequestDropped). still_wanted,
// when given, is asked as the gate opens (and may wait, for a place among
// the requests in flight): false withholds the request, which then ends as
// a drop would, with the gate left open. A connection
// held longer than STALE_GATE is not trusted to be open still: the request
// then goes on a fresh one.
// With on_body, a 2xx answer's body is handed to it as it arrives and the
// reply's body stays empty; whatever on_body throws ends the exchange and
// passes through. Other answers' bodies are kept as always.
// Throws NetworkError for a URL that is not http/https, plain http to a host
// other than this machine (refused before connecting), a connection or TLS
// failure, or a body above max_body (announced or read so far), whose
// reading stops at that point; TimedOut when the time-out cuts it.
HttpReply http_exchange(const std::string& url, const std::optional<std::string>& body_text, const HttpOptions& opt);

// Servers close idle connections (the backend after 10 s); a prepared one
// kept longer than this is given up for a new one.
inline constexpr std::chrono::seconds STALE_GATE{3};

// True when host, written as in a URL ("localhost", "127.0.0.1", "[::1]"),
// names this machine: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// The standard reason phrase of an HTTP status ("Bad Request" for 400); empty
// for a status without one.
std::string_view standard_reason(long status);

}  // namespace wallet::detail
