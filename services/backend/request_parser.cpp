/*
 * Collects one request from the callbacks of Beast's parser, which arrive in wire order: request
 * line, fields, end of header, body pieces, then trailers if the body is chunked. Trailers come
 * through the same callback as header fields, and a flag set at the end of the header tells them
 * apart. An error code set in a callback stops the parse.
 */
#include "services/backend/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace services {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

Framing RequestParser::framing() const {
  Framing f;
  f.method = method_;
  if (auto n = content_length()) f.content_length = *n;
  f.chunked = chunked();
  f.content_encoding = content_encoding_;
  f.transfer_encodings = transfer_encodings_;
  f.version = version_;
  return f;
}

// The views point into the input buffer and hold only during the call, hence the copies.
void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version, error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value, error_code& ec) {
  if (header_done_) {
    // A trailer: the grammar has already refused framing fields in it, and
    // nothing here reads the rest, so it is only counted.
    if (++trailers_ > max_fields_) ec = http::error::header_limit;
    return;
  }
  // With a limit of 64 the 65th field fails, before any of it is stored.
  if (++fields_ > max_fields_) {
    ec = http::error::header_limit;
    return;
  }
  switch (name) {
    case http::field::transfer_encoding: transfer_encodings_.emplace_back(value.data(), value.size()); break;
    // Repeated fields are joined, "gzip" and "br" into "gzip,br", so that none is hidden from the
    // framing check.
    case http::field::content_encoding:
      if (!content_encoding_.empty()) content_encoding_ += ",";
      content_encoding_.append(value.data(), value.size());
      break;
    case http::field::expect: expect_continue_ = boost::beast::iequals(value, "100-continue"); break;
    case http::field::unknown:
      // Beast has no constant for this name, so it is compared as text; a repeated field replaces
      // the one before.
      if (boost::beast::iequals(name_string, "X-Forwarded-For")) forwarded_for_.assign(value.data(), value.size());
      break;
    default: break;
  }
}

void RequestParser::on_header_impl(error_code&) { header_done_ = true; }

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code&) {
  // The stated length is within the body limit here, and the server has
  // already set aside that much of its body budget.
  if (content_length) body_.reserve(static_cast<std::size_t>(*content_length));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  body_.append(body.data(), body.size());
  // Reports every byte as consumed, so the parser moves past them.
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace services
