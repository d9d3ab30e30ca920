// Waiting out a service that limits requests: an answer of 429 or 503 is
// asked again after the wait its Retry-After names (a short backoff without
// one), within the allowance of the refresh (refresh_scope.h). Safe from any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "wallet_core/json_text.h"
#include "wallet_core/remote/json_stream.h"
#include "wallet_core/remote/refresh_scope.h"
#include "wallet_core/remote/services.h"

namespace wallet {

namespace detail {

// The wait a Retry-After value asks for: whole seconds, or an HTTP date
// compared with now (a date past is no wait). nullopt when empty or unreadable.
std::optional<std::chrono::milliseconds> retry_after_wait(const std::string& value,
                                                          std::chrono::system_clock::time_point now);

}  // namespace detail

// GET url as request_json does, but an answer of 429 or 503 is waited out and asked
// again: for its Retry-After when it has one (at most MAX_ONE_WAIT), else for
// 1 s, 2 s, then 4 s; every wait comes from the scope's allowance, and at
// most 8 tries are made. Each try holds one of the scope's places for
// requests in flight (never while waiting). The answer is read within
// limit, as request_json reads it.
// Throws RateLimited, saying the service is limiting requests, when a wait
// does not fit or the tries run out; otherwise what request_json throws.
// bytes, when given, has the answer's size added to it.
Json patient_req(const std::string& url, const Endpoints& ep, RefreshScope& scope, const AnswerLimit& limit,
                 std::size_t* bytes = nullptr);

// The same, with the answer read as it arrives by reader (json_stream.h)
// instead of parsed into a tree; throws what patient_req throws, and what
// the stream and the reader throw.
void patient_read(const std::string& url, const Endpoints& ep, RefreshScope& scope, const AnswerLimit& limit,
                  JsonReader& reader, std::size_t* bytes = nullptr);

}  // namespace wallet
