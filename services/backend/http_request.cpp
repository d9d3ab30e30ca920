/*
 * Splits and decodes request targets, judges a request's framing before its body is read, and
 * builds the short text replies that refusals use. header_end and has_folded_line work on the raw
 * header bytes, before a parser has seen them, while refuse_framing takes the fields already
 * parsed.
 */
#include "services/backend/http_request.h"

#include <algorithm>
#include <cctype>

#include "bitcoin/bytes.h"

namespace services {

namespace {

// Turns + into a space and %XX into its byte: "a%20b+c" becomes "a b c". A % without two hex
// digits after it is copied, and the scan goes on with the next character.
std::string decoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && bitcoin::hex_digit(text[i + 1]) >= 0 &&
               bitcoin::hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(bitcoin::hex_digit(text[i + 1]) * 16 + bitcoin::hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string without_blanks(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

}  // namespace

Target parse_target(const std::string& target) {
  Target t;
  const std::size_t q = target.find('?');
  t.path = target.substr(0, q);
  if (q == std::string::npos) return t;
  std::size_t start = q + 1;
  // After the last pair start is size + 1, which ends the loop; a trailing & or a bare ? leaves
  // start equal to size, giving an empty pair that is skipped.
  while (start <= target.size()) {
    std::size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Split before decoding, so that an encoded %3D or %26 stays part of its name or value.
      std::string name = decoded(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : decoded(pair.substr(eq + 1));
      t.params.emplace(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return t;
}

std::optional<HttpReply> refuse_framing(const Framing& f, std::size_t max_body) {
  if (!f.transfer_encodings.empty()) {
    // One field saying "gzip, chunked" fails the comparison, just as two fields fail the count.
    if (f.transfer_encodings.size() != 1 || bitcoin::ascii_lower(trimmed(f.transfer_encodings[0])) != "chunked")
      return text_reply(400, "Bad Request: Transfer-Encoding must be chunked alone", true);
    if (f.content_length) return text_reply(400, "Bad Request: Transfer-Encoding with Content-Length", true);
    if (f.version < 11) return text_reply(400, "Bad Request: Transfer-Encoding needs HTTP/1.1", true);
  }
  const std::string encoding = without_blanks(bitcoin::ascii_lower(f.content_encoding));
  if (!encoding.empty() && encoding != "identity")
    return text_reply(415, "Unsupported Media Type: bodies are not accepted compressed", true);
  if (f.method == "POST" && !f.content_length && !f.chunked) return text_reply(411, "Length Required", true);
  if (f.content_length && *f.content_length > max_body) return text_reply(413, "Payload Too Large", true);
  return std::nullopt;
}

// A caller resuming a scan must step back three bytes, in case the last read ended inside the
// four-byte ending.
std::size_t header_end(std::string_view bytes, std::size_t from) {
  std::size_t crlf = bytes.find("\r\n\r\n", from);
  std::size_t lf = bytes.find("\n\n", from);
  // npos is left alone because adding 4 would wrap it to 3; kept as the largest size_t, it loses
  // the min below to an ending that was found.
  if (crlf != std::string_view::npos) crlf += 4;
  if (lf != std::string_view::npos) lf += 2;
  return std::min(crlf, lf);
}

bool has_folded_line(std::string_view head) {
  // The request line cannot be folded; every line after it is a field (or the
  // empty line that ends them).
  std::size_t eol = head.find("\r\n");
  while (eol != std::string_view::npos && eol + 2 < head.size()) {
    const char first = head[eol + 2];
    if (first == ' ' || first == '\t') return true;
    eol = head.find("\r\n", eol + 2);
  }
  return false;
}

HttpReply text_reply(int status, const std::string& text, bool close) {
  HttpReply r;
  r.status = status;
  r.body = text;
  r.close = close;
  return r;
}

HttpReply busy_reply() {
  HttpReply r = text_reply(503, "Service Unavailable", true);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

}  // namespace services
