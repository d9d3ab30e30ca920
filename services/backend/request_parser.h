// The parser the backend's server reads requests with: Beast's HTTP/1.1
// grammar, keeping only what the routes and the framing rules need (method,
// target, the framing fields, the forwarded client) and the body. Fields are
// counted and bounded; trailer fields are checked by the grammar, counted,
// and dropped unstored. One per request, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "services/backend/http_request.h"

namespace services {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // max_fields bounds the header's fields and, apart, the trailer's; past
  // either the parser fails with http::error::header_limit.
  explicit RequestParser(std::size_t max_fields = 64) : max_fields_(max_fields) {}

  // What the header said about the body; valid once the header is parsed.
  Framing framing() const;

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The last X-Forwarded-For field's value as sent; empty when absent.
  const std::string& forwarded_for() const { return forwarded_for_; }
  bool expects_continue() const { return expect_continue_; }
  std::size_t trailer_fields() const { return trailers_; }
  // The body read so far, to be moved out once the parser is done.
  std::string& body() { return body_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                       int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  const std::size_t max_fields_;
  std::string method_, target_;
  int version_ = 11;
  std::vector<std::string> transfer_encodings_;
  std::string content_encoding_;
  std::string forwarded_for_;
  bool expect_continue_ = false;
  bool header_done_ = false;
  std::size_t fields_ = 0, trailers_ = 0;
  std::string body_;
};

}  // namespace services
