// A request as the backend's routes see it, the reply they give, and the
// framing rules applied before a body is read. Plain values, no I/O: safe to
// use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace services {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string body;
  // The client's address: the connection's remote address, or the one a
  // trusted proxy forwards.
  std::string peer;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond type and length
  bool close = false;                                        // end the connection after it
};

// The path and the decoded query parameters of a request target. A parameter
// given twice keeps its first value; a broken %-escape is kept as written.
struct Target {
  std::string path;
  std::map<std::string, std::string> params;
};
Target parse_target(const std::string& target);

// What the request's headers say about its body.
struct Framing {
  std::string method;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::string content_encoding;                      // empty when absent
  std::vector<std::string> transfer_encodings = {};  // each Transfer-Encoding field's value as sent
  int version = 11;                                  // 10 or 11
};

// The refusal a request gets before its body is read, or nullopt to read it:
// 400 unless Transfer-Encoding is absent or one field saying exactly
// "chunked" (any case) on HTTP/1.1 without Content-Length, since two readings
// of where a body ends are how requests are smuggled past a proxy; 415 for
// any Content-Encoding but "identity" (bodies are never decompressed); 411
// for a POST that states no length and is not chunked; 413 for a stated
// length above max_body. Every refusal closes the connection.
std::optional<HttpReply> refuse_framing(const Framing& framing, std::size_t max_body);

// Where a header block ends: just past its first empty line, a bare-LF one
// included (so that the grammar refuses it rather than a reader waiting for a
// CRLF that never comes); npos while there is none at or after from.
std::size_t header_end(std::string_view bytes, std::size_t from = 0);

// True when a header block (request line to the empty line) continues a field
// on a line that starts with a space or tab (obsolete line folding), which
// readers disagree on and is refused.
bool has_folded_line(std::string_view head);

// A short text reply; with close, the connection ends after it.
HttpReply text_reply(int status, const std::string& text, bool close = false);

// 503 with Retry-After, for a full queue, too many connections or no room
// for another body.
HttpReply busy_reply();

}  // namespace services
