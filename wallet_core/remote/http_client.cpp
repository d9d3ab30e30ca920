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
#include <exception>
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
  CURL* handle = nullptr;
  std::string body;
  std::string reason;
  std::string retry_after;
  bool too_big = false;
  std::size_t max_body = MAX_BODY;
  std::size_t received = 0;  // body bytes read, kept or streamed
  // A 2xx body goes here as it arrives, and what it throws is kept for later.
  const BodySink* on_body = nullptr;
  std::exception_ptr sink_failure;
  // The time-out: the whole exchange ends by the deadline, which counts from
  // the start, or from the gate's opening for a prepared request.
  std::chrono::milliseconds limit{30000};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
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

// curl calls this at least once a second, and whenever bytes move: an
// exchange still going at its deadline is cut, however steadily bytes come.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (std::chrono::steady_clock::now() < sink->deadline) return 0;
  sink->timed_out = true;
  return 1;  // aborts the transfer
}

// Connected (TLS included): a prepared request waits at its gate here, and
// its time-out starts when the gate opens (connecting had its own allowance).
int on_connected(void* user, char*, char*, int, int) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->gate) {
    const auto began = std::chrono::steady_clock::now();
    if (!sink->gate->wait() || (*sink->still_wanted && !(*sink->still_wanted)())) {
      sink->dropped = true;
      return CURL_PREREQFUNC_ABORT;
    }
    if (std::chrono::steady_clock::now() - began > STALE_GATE) {
      sink->stale = true;
      return CURL_PREREQFUNC_ABORT;
    }
    sink->deadline = std::chrono::steady_clock::now() + sink->limit;
  }
  return CURL_PREREQFUNC_OK;
}

size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  if (len > sink->max_body - std::min(sink->max_body, sink->received)) {
    sink->too_big = true;
    return 0;  // makes curl abort the transfer
  }
  sink->received += len;
  long status = 0;
  if (sink->on_body && *sink->on_body) curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  try {
    if (status >= 200 && status <= 299)
      (*sink->on_body)(std::string_view(data, len));
    else
      sink->body.append(data, len);
  } catch (const std::bad_alloc&) {
    sink->too_big = true;
    return 0;
  } catch (...) {
    sink->sink_failure = std::current_exception();
    return 0;
  }
  return len;
}

// Keeps the phrase of the latest status line ("HTTP/1.1 400 Bad Request"),
// reduced to printable ASCII: it ends up in messages the user reads.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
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

// "30 s", or "300 ms" for a time-out under a second (tests use those).
std::string duration_text(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return std::to_string(d.count()) + " ms";
  return std::to_string((d.count() + 999) / 1000) + " s";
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

HttpReply http_exchange(const std::string& url, const std::optional<std::string>& body_text, const HttpOptions& opt) {
  ensure_curl_ready();
  SendGate* const gate = opt.gate;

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

  const long ms = std::max<long>(1, static_cast<long>(opt.timeout.count()));
  Sink sink;
  sink.handle = h;
  sink.limit = std::chrono::milliseconds(ms);
  sink.max_body = opt.max_body;
  sink.on_body = &opt.on_body;
  sink.gate = gate;
  sink.still_wanted = &opt.still_wanted;
  char errbuf[CURL_ERROR_SIZE] = {0};

  set(h, CURLOPT_CURLU, u.get());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM tricks: requests run on worker threads
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_FRESH_CONNECT, 1L);
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_ERRORBUFFER, errbuf);
  // Connecting (TLS handshake included) is bounded by the time-out, and so
  // is the whole exchange: by curl itself when nothing waits at a gate,
  // otherwise from the gate's opening (on_progress).
  set(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  if (!gate) set(h, CURLOPT_TIMEOUT_MS, ms);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(h, CURLOPT_XFERINFODATA, &sink);
  set(h, CURLOPT_PREREQFUNCTION, on_connected);
  set(h, CURLOPT_PREREQDATA, &sink);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!opt.ca_file.empty()) set(h, CURLOPT_CAINFO, opt.ca_file.c_str());
  // A service on this machine is reached directly, never through a proxy.
  if (loopback) set(h, CURLOPT_NOPROXY, "*");
  set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body));
  set(h, CURLOPT_WRITEFUNCTION, take_body);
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

  if (!gate) sink.deadline = std::chrono::steady_clock::now() + sink.limit;
  const CURLcode rc = curl_easy_perform(h);
  if (sink.dropped || (gate && rc != CURLE_OK && gate->dropped())) throw RequestDropped();
  // Nothing was sent on the stale connection: the request goes on a new one.
  if (sink.stale) {
    HttpOptions fresh = opt;
    fresh.gate = nullptr;
    fresh.still_wanted = nullptr;
    return http_exchange(url, body_text, fresh);
  }
  if (sink.sink_failure) std::rethrow_exception(sink.sink_failure);
  if (sink.timed_out || rc == CURLE_OPERATION_TIMEDOUT)
    throw TimedOut("Tiempo de espera agotado: el servicio no terminó de responder en " + duration_text(sink.limit));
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
