/*
 * Repeats a GET while the service answers 429 or 503, sleeping between tries, and ends by
 * returning a 2xx reply or throwing. Both public functions go through patient_exchange:
 * patient_req parses the body once it is whole, patient_read feeds its pieces to a JsonStream.
 * Requests that share a scope draw their waits from one allowance, so a long wait of one leaves
 * less for the others.
 */
#include "wallet_core/remote/rate_limit.h"

#include <curl/curl.h>

#include <charconv>
#include <thread>

#include "wallet_core/errors.h"
#include "wallet_core/remote/http_client.h"

namespace wallet {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int MAX_TRIES = 8;
constexpr milliseconds FIRST_BACKOFF{1000};
// Counts only answers without a readable Retry-After: the fourth of them throws, after 7 s of such
// waits.
constexpr int BACKOFFS = 3;  // 1 s, 2 s, 4 s

// The service's name for the message: scheme and host, never the path, which
// holds the address asked about.
std::string origin_of(const std::string& url) {
  // The search starts past "://", or the slashes of the scheme would end the name. When nothing
  // follows the host, path is npos and the whole URL is returned.
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url.substr(0, 40);
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

[[noreturn]] void limited(const std::string& url, const detail::HttpReply& reply, const std::string& why) {
  throw RateLimited("El servicio " + origin_of(url) + " está limitando las peticiones (HTTP " +
                    std::to_string(reply.status) + " " + reply.reason + ") " + why +
                    "; vuelve a intentarlo dentro de unos minutos.");
}

// Rounds up, so a wait of 30001 ms, refused for passing 30 s, reads as 31 s.
std::string seconds_text(milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " s"; }

}  // namespace

namespace detail {

std::optional<milliseconds> retry_after_wait(const std::string& value, std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    long long secs = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
    // Too many digits to be a wait anyone means: far beyond any bound.
    if (ec != std::errc() || end != value.data() + value.size()) return milliseconds(seconds(1LL << 40));
    return milliseconds(seconds(secs));
  }
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(when);
  if (at <= now) return milliseconds(0);
  // Rounded up, as rounding down could end the wait just before the time named.
  return std::chrono::ceil<milliseconds>(at - now);
}

}  // namespace detail

namespace {

// The exchange of patient_req, with a 2xx body handed to on_body when given.
detail::HttpReply patient_exchange(const std::string& url, const Endpoints& ep, RefreshScope& scope,
                                   const AnswerLimit& limit, const detail::BodySink& on_body) {
  milliseconds backoff = FIRST_BACKOFF;
  int backoffs = 0;
  for (int tries = 1;; ++tries) {
    detail::HttpReply reply;
    {
      // The inner block ends the slot before the sleep below, so other requests can use the place
      // meanwhile.
      const RefreshScope::Slot slot(scope);
      detail::HttpOptions opt = ep.http(limit);
      opt.on_body = on_body;
      reply = detail::http_exchange(url, std::nullopt, opt);
    }
    if (reply.status != 429 && reply.status != 503) {
      if (reply.status < 200 || reply.status > 299)
        throw HttpError(reply.status, std::move(reply.reason), std::move(reply.body));
      return reply;
    }
    if (tries == MAX_TRIES) limited(url, reply, "y sigue sin atender tras " + std::to_string(tries) + " intentos");
    milliseconds wait;
    if (const auto asked = detail::retry_after_wait(reply.retry_after, std::chrono::system_clock::now())) {
      // May be 0 for a date already past: the next try follows at once, and only MAX_TRIES bounds
      // these.
      wait = *asked;
      if (wait > MAX_ONE_WAIT) limited(url, reply, "y pide esperar " + seconds_text(wait));
    } else {
      if (backoffs == BACKOFFS) limited(url, reply, "y sigue sin atender tras " + std::to_string(tries) + " intentos");
      wait = backoff;
      backoff *= 2;
      ++backoffs;
    }
    // Taken before sleeping, so two threads cannot spend the same seconds.
    if (!scope.waits().take(wait)) limited(url, reply, "y se ha agotado el tiempo que el monedero espera por él");
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace

Json patient_req(const std::string& url, const Endpoints& ep, RefreshScope& scope, const AnswerLimit& limit,
                 std::size_t* bytes) {
  const detail::HttpReply reply = patient_exchange(url, ep, scope, limit, {});
  // Counted before parsing, so a body that cannot be parsed still counts.
  if (bytes) *bytes += reply.body.size();
  return parse_answer(reply.body, limit);
}

void patient_read(const std::string& url, const Endpoints& ep, RefreshScope& scope, const AnswerLimit& limit,
                  JsonReader& reader, std::size_t* bytes) {
  // One stream serves all the tries, which relies on on_body getting nothing of a 429 or 503
  // answer.
  JsonStream stream(reader, limit);
  std::size_t read = 0;
  patient_exchange(url, ep, scope, limit, [&](std::string_view piece) {
    read += piece.size();
    stream.feed(piece);
  });
  stream.finish();
  if (bytes) *bytes += read;
}

}  // namespace wallet
