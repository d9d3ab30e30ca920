// A few connections to one Redis server (hiredis), for state that several
// backends share, behind a breaker: every command has a short time-out, and
// once one fails for want of Redis (no connection, a time-out, a broken
// answer) every command fails at once for a while, without waiting, until a
// single probe finds Redis back. The change each way is logged once. A
// caller treats a failed command as "Redis has nothing to say" and goes on
// alone. Safe to share by threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct redisContext;

namespace services {

struct RedisConfig {
  // A unix socket path (it holds a '/') or host:port ("[v6]:port" for IPv6).
  std::string address;
  std::chrono::milliseconds timeout{100};   // connecting, and each round trip
  std::chrono::milliseconds cool_off{1000};  // after a failure, before a probe
  std::size_t connections = 16;              // open at once at most
};

// One Redis reply: nil, an integer, a bulk or status text, an error (text
// holds its message), or an array of replies.
struct RedisValue {
  enum class Kind { Nil, Integer, Text, Error, Array };
  Kind kind = Kind::Nil;
  long long integer = 0;
  std::string text;
  std::vector<RedisValue> items;
};

using RedisCommand = std::vector<std::string>;

class RedisLink {
 public:
  // Throws std::invalid_argument for an address of neither form. Connects
  // lazily: a Redis that is down at start is only logged.
  explicit RedisLink(RedisConfig config);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Sends the commands in one round trip and returns their replies in order
  // (a Redis error is a reply of kind Error). nullopt, at once while the
  // breaker is open, or within about the time-out, when Redis cannot answer.
  std::optional<std::vector<RedisValue>> run(const std::vector<RedisCommand>& commands);
  std::optional<RedisValue> one(const RedisCommand& command);

  // False while the breaker is open (Redis is taken for down).
  bool up() const;

 private:
  struct Conn;
  std::unique_ptr<Conn> take();
  void give_back(std::unique_ptr<Conn> conn);
  void failed(std::unique_ptr<Conn> conn, const char* why);
  void succeeded();

  const RedisConfig config_;
  bool unix_ = false;
  std::string host_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::size_t open_ = 0;         // connections in use or idle
  std::uint64_t generation_ = 0;  // connections from before the last failure are not reused
  bool down_ = false;             // the breaker is open
  bool probing_ = false;          // one command is trying Redis after the cool-off
  std::chrono::steady_clock::time_point retry_at_{};
};

// Redis's reply to a command on a connection of its own, for tests and tools:
// nullopt when it cannot be reached within timeout.
std::optional<RedisValue> redis_once(const std::string& address, const RedisCommand& command,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

}  // namespace services
