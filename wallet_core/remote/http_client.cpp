// libcurl behind the service requests. Each call owns its easy handle, its
// connection and its buffers, so concurrent calls share nothing.
#include "wallet_core/remote/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "bitcoin/bytes.h"
#include "wallet_core/errors.h"

namespace wallet::detail {
namespace {

// curl_global_init is not safe to race with itself; a function-local static
// runs it exactly once, whichever thread asks first. Never cleaned up: other
// threads may still be mid-request when the program ends.
void ensure_curl_ready() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) throw NetworkError(std::string("No se pudo iniciar el cliente HTTP: ") + curl_easy_strerror(rc));
}

struct Sink {
  std::string body;
  std::string reason;
  std::string retry_after;
  bool too_big = false;
  std::size_t max_body = MAX_BODY;
  // Time-out bookkeeping: when bytes last moved, in either direction.
  std::chrono::seconds limit{30};
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t down = -1, up = -1;
  bool timed_out = false;
  // A prepared request's gate, and how waiting at it ended.
  SendGate* gate = nullptr;
  const std::function<bool()>* still_wanted = nullptr;
  bool dropped = false;
  bool stale = false;
  // The connection's socket while it is open, so that dropping the gate can
  // end a connection still being made.
  std::mutex socket_mu;
  curl_socket_t socket = CURL_SOCKET_BAD;
};

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* sink = static_cast<Sink*>(user);
  const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  std::lock_guard lock(sink->socket_mu);
  sink->socket = s < 0 ? CURL_SOCKET_BAD : s;
  return sink->socket;
}

int on_close_socket(void* user, curl_socket_t s) {
  auto* sink = static_cast<Sink*>(user);
  std::lock_guard lock(sink->socket_mu);
  if (sink->socket == s) sink->socket = CURL_SOCKET_BAD;
  return ::close(s);
}

// Stops the watch on a gate when the exchange ends, whichever way.
struct GateWatch {
  SendGate* gate;
  ~GateWatch() {
    if (gate) gate->watch(nullptr);
  }
};

// curl calls this at least once a second, and whenever bytes move. A wait
// longer than the limit for the next byte fails the request; a slow but
// steady answer does not (curl's own speed floor averages over a window and
// would let a stall after some data last several times the limit).
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* sink = static_cast<Sink*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != sink->down || up != sink->up) {
    sink->down = down;
    sink->up = up;
    sink->last_activity = now;
  } else if (now - sink->last_activity >= sink->limit) {
    sink->timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Connected (TLS included): a prepared request waits at its gate here, and
// the wait for the answer starts afresh (connecting had its own allowance).
int on_connected(void* user, char*, char*, int, int) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->gate) {
    std::chrono::steady_clock::duration waited{};
    if (!sink->gate->wait(waited) || (*sink->still_wanted && !(*sink->still_wanted)())) {
      sink->dropped = true;
      return CURL_PREREQFUNC_ABORT;
    }
    if (waited > STALE_GATE) {
      sink->stale = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  sink->last_activity = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  sink->last_activity = std::chrono::steady_clock::now();
  if (len > sink->max_body - std::min(sink->max_body, sink->body.size())) {
    sink->too_big = true;
    return 0;  // makes curl abort the transfer
  }
  try {
    sink->body.append(data, len);
  } catch (...) {
    sink->too_big = true;
    return 0;
  }
  return len;
}

// Keeps the phrase of the latest status line ("HTTP/1.1 400 Bad Request"),
// reduced to printable ASCII: it ends up in messages the user reads.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  sink->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    try {
      sink->reason.clear();
      sink->retry_after.clear();                                         // a new response's headers follow
      size_t pos = line.find(' ');                                       // after the version
      if (pos != std::string_view::npos) pos = line.find(' ', pos + 1);  // after the code
      if (pos != std::string_view::npos) {
        for (char c : line.substr(pos + 1))
          if (c >= 0x20 && c <= 0x7e && sink->reason.size() < 200) sink->reason += c;
        while (!sink->reason.empty() && sink->reason.back() == ' ') sink->reason.pop_back();
      }
    } catch (...) {
      return 0;
    }
  } else if (line.size() > 12 && std::equal(line.begin(), line.begin() + 12, "retry-after:", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             })) {
    // A rate-limited service says when to ask again; kept short and
    // printable, it is only ever parsed.
    try {
      std::string& value = sink->retry_after;
      value.clear();
      for (char c : line.substr(12))
        if (c >= 0x20 && c <= 0x7e && value.size() < 64) value += c;
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && value.back() == ' ') value.pop_back();
    } catch (...) {
      return 0;
    }
  }
  return len;
}

template <typename T>
void set(CURL* h, CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(h, option, value); rc != CURLE_OK)
    throw NetworkError(std::string("No se pudo preparar la petición: ") + curl_easy_strerror(rc));
}

std::string describe(CURLcode rc, const char* errbuf) {
  std::string what;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: what = "Tiempo de espera agotado"; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: what = "No se pudo conectar con el servicio"; break;
    // A proxy from the environment (Tor, say) that is unknown or refused the
    // way on: the user has to look at the proxy, not at the service.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: what = "No se pudo conectar a través del proxy"; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR: what = "No se pudo verificar la conexión segura con el servicio"; break;
    default: what = "Error de red";
  }
  const std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return what + " (" + detail + ")";
}

std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string h = bitcoin::ascii_lower(host);
  if (h == "localhost") return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
  in_addr a4{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return false;
}

std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

HttpReply http_exchange(const std::string& url, const std::optional<std::string>& body_text,
                        std::chrono::seconds timeout, const std::string& ca_file, std::size_t max_body, SendGate* gate,
                        const std::function<bool()>& still_wanted) {
  ensure_curl_ready();

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) throw std::bad_alloc();
  if (const CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    throw NetworkError(std::string("Dirección de servicio no válida (") + curl_url_strerror(uc) + ")");
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  const std::string host = url_part(u.get(), CURLUPART_HOST);
  if (scheme != "http" && scheme != "https")
    throw NetworkError("Dirección de servicio no válida: solo se admiten http:// y https://");
  const bool loopback = is_loopback_host(host);
  // Without TLS anyone on the path could read and rewrite the answers, so
  // plain http is kept to services running on this same machine.
  if (scheme == "http" && !loopback)
    throw NetworkError(
        "Conexión sin cifrar rechazada: http:// solo se admite hacia esta misma "
        "máquina; los servicios remotos deben usar https://");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw NetworkError("No se pudo iniciar el cliente HTTP");
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const char* line : {"Content-Type: application/json", "User-Agent: TorvaleWallet/1.0",
                           "Expect:"}) {  // "Expect:" drops curl's 100-continue pause on POST
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) throw std::bad_alloc();
    headers.release();
    headers.reset(grown);
  }

  const long seconds = std::max<long>(1, static_cast<long>(timeout.count()));
  Sink sink;
  sink.limit = std::chrono::seconds(seconds);
  sink.max_body = max_body;
  sink.gate = gate;
  sink.still_wanted = &still_wanted;
  char errbuf[CURL_ERROR_SIZE] = {0};

  set(h, CURLOPT_CURLU, u.get());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM tricks: requests run on worker threads
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_FRESH_CONNECT, 1L);
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_ERRORBUFFER, errbuf);
  // Connecting (TLS handshake included) and every later wait for data are
  // each bounded by the time-out.
  set(h, CURLOPT_CONNECTTIMEOUT, seconds);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(h, CURLOPT_XFERINFODATA, &sink);
  set(h, CURLOPT_PREREQFUNCTION, on_connected);
  set(h, CURLOPT_PREREQDATA, &sink);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!ca_file.empty()) set(h, CURLOPT_CAINFO, ca_file.c_str());
  // A service on this machine is reached directly, never through a proxy.
  if (loopback) set(h, CURLOPT_NOPROXY, "*");
  set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  set(h, CURLOPT_WRITEFUNCTION, on_body);
  set(h, CURLOPT_WRITEDATA, &sink);
  set(h, CURLOPT_HEADERFUNCTION, on_header);
  set(h, CURLOPT_HEADERDATA, &sink);
  if (body_text) {
    set(h, CURLOPT_POST, 1L);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text->size()));
    set(h, CURLOPT_POSTFIELDS, body_text->data());
  } else {
    set(h, CURLOPT_HTTPGET, 1L);
  }

  if (gate) {
    set(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    set(h, CURLOPT_OPENSOCKETDATA, &sink);
    set(h, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    set(h, CURLOPT_CLOSESOCKETDATA, &sink);
  }
  // A drop while connecting shuts the socket down: curl then fails at once
  // instead of finishing a handshake nobody will use.
  GateWatch watching{gate};
  if (gate && !gate->watch([&sink] {
        std::lock_guard lock(sink.socket_mu);
        if (sink.socket != CURL_SOCKET_BAD) ::shutdown(sink.socket, SHUT_RDWR);
      }))
    throw RequestDropped();

  sink.last_activity = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (sink.dropped || (gate && rc != CURLE_OK && gate->dropped())) throw RequestDropped();
  // Nothing was sent on the stale connection: the request goes on a new one.
  if (sink.stale) return http_exchange(url, body_text, timeout, ca_file, max_body, nullptr);
  if (sink.timed_out)
    throw NetworkError("Tiempo de espera agotado (el servicio no respondió en " + std::to_string(seconds) + " s)");
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    throw NetworkError("La respuesta del servicio es demasiado grande");
  if (rc != CURLE_OK) throw NetworkError(describe(rc, errbuf));

  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.reason = sink.reason.empty() ? std::string(standard_reason(reply.status)) : sink.reason;
  reply.body = std::move(sink.body);
  reply.retry_after = std::move(sink.retry_after);
  return reply;
}

}  // namespace wallet::detail
