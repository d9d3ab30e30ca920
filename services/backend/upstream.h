// The Esplora REST root that the backend stands on. An UpstreamSession is one
// connection (reused across its calls) and belongs to one thread at a time;
// Upstream itself is plain configuration, safe to share.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace services {

class UpstreamBudget;

using OJson = nlohmann::ordered_json;

// The upstream could not be used: no answer, a status outside 2xx, a body
// that is not JSON or too large. The text never holds the request path, which
// may carry a user's address.
class UpstreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An upstream call given up because the request it was for has failed or
// been refused, so that its other calls stop too. Whoever else waits for the
// same answer asks again.
class CallAbandoned : public UpstreamError {
 public:
  using UpstreamError::UpstreamError;
};

struct UpstreamReply {
  int status = 0;
  std::string body;
};

struct Upstream {
  // root: "http(s)://host[:port]/prefix", e.g. "http://127.0.0.1:18380/api".
  // Throws std::invalid_argument for anything else.
  Upstream(const std::string& root, std::chrono::seconds timeout, std::string ca_file = "");

  std::string origin;  // scheme://host:port
  std::string prefix;  // "/api", no trailing slash
  std::chrono::seconds timeout;
  std::string ca_file;  // empty: the system's trusted certificates
  // When set, every call is charged and paced by it (UpstreamPool::acquire)
  // and every answer shown to it (a 429 pauses the calls).
  UpstreamBudget* budget = nullptr;
};

class UpstreamSession {
 public:
  explicit UpstreamSession(const Upstream& up);
  ~UpstreamSession();
  UpstreamSession(const UpstreamSession&) = delete;
  UpstreamSession& operator=(const UpstreamSession&) = delete;

  // GET prefix + path; the parsed body of a 2xx answer. Throws UpstreamError.
  OJson get_json(const std::string& path);

  // GET prefix + path: the answer whatever its status, each piece charged to
  // the calling request as it arrives (UpstreamBudget::take_bytes). Throws
  // UpstreamError when there is no answer, its body is larger than any
  // Esplora answer or passes the request's bound; CallAbandoned when the
  // request gives up meanwhile.
  UpstreamReply get_text(const std::string& path);

  // POST prefix + path with a text body. Any answer is returned with its
  // status; throws UpstreamError only when there is no answer.
  UpstreamReply post_text(const std::string& path, const std::string& body);

 private:
  std::string prefix_;
  std::unique_ptr<httplib::Client> cli_;
  UpstreamBudget* budget_;
};

}  // namespace services
