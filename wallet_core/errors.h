// The wallet's failure types. A ValueError carries a message meant for the
// user, in Spanish; every other failure keeps its own type.
#pragma once

#include <stdexcept>
#include <string>

namespace wallet {

// A failure whose message the user reads as it stands.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The field of a form that the user filled and a refusal is about.
enum class Field { phrase, password, destination, amount, fee };

// A ValueError about one field: the window puts the keyboard focus there.
class FieldError : public ValueError {
 public:
  FieldError(Field field, const std::string& message) : ValueError(message), field(field) {}
  Field field;
};

// A response outside the 2xx range. what() reads "HTTP Error <status>: <reason>".
class HttpError : public std::runtime_error {
 public:
  HttpError(long status, std::string reason, std::string body)
      : std::runtime_error("HTTP Error " + std::to_string(status) + ": " + reason),
        status(status),
        reason(std::move(reason)),
        body(std::move(body)) {}
  long status;
  std::string reason;
  std::string body;
};

// A failure of the network layer (connection, time-out, TLS, refused scheme).
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request cut by its time-out, which bounds the whole exchange: the
// service may have received and acted on it.
class TimedOut : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

// A service that kept refusing with 429 (or 503) after the wait allowed for
// it ran out; the message says the service is limiting requests.
class RateLimited : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

// A service answer of the wrong shape: a missing or ill-typed member, a value
// out of range. Not a ValueError: like any failure that is not the user's
// doing, it passes through to whoever shows it.
class AnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wallet
