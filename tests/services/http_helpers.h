// Plain HTTP calls for the service tests, through cpp-httplib on 127.0.0.1.
#pragma once

#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

// Each call opens a client of its own, sends one GET or POST and has to_answer copy the result
// into an Answer, so no connection is carried from one call to the next.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

inline Answer to_answer(const httplib::Result& res) {
  // Without a response the Result is false and must not be dereferenced. An HTTP error status such
  // as 404 is still an answer and is returned.
  if (!res) throw std::runtime_error("no answer: " + httplib::to_string(res.error()));
  return {res->status, res->body, res->get_header_value("Content-Type")};
}

inline Answer http_get(int port, const std::string& path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(30, 0);
  return to_answer(cli.Get(path));
}

inline Answer http_post(int port, const std::string& path, const std::string& body,
                        const std::string& type = "application/json") {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(30, 0);
  return to_answer(cli.Post(path, body, type));
}
