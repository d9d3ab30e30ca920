/*
 * Runs batches of Redis commands over a small pool of blocking connections guarded by a circuit
 * breaker. A batch takes a connection, is written and read without the lock, and then either
 * returns the connection and closes the breaker or discards it and opens the breaker. The mutex
 * covers the pool, the counts and the breaker state, never network traffic. A generation number,
 * raised at each failure, keeps connections made before it from going back into the pool.
 */
#include "services/backend/redis_link.h"

#include <sys/time.h>

#include <iostream>
#include <stdexcept>

#include <hiredis/hiredis.h>

namespace services {

namespace {

// Splits into whole seconds and the rest in microseconds: 1500 ms gives tv_sec 1 and tv_usec
// 500000.
timeval timeval_of(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// A reply's depth beyond which it is not ours to read: our commands nest at
// most two levels.
constexpr int kMaxDepth = 4;

// Copies a hiredis reply tree into values of our own, so the caller can free the original at once.
// A reply type not listed here, or nesting past the bound, returns false, which the callers treat
// as a failed link; out may then be half filled.
bool convert(const redisReply* r, RedisValue& out, int depth) {
  if (r == nullptr || depth > kMaxDepth) return false;
  switch (r->type) {
    case REDIS_REPLY_NIL: out.kind = RedisValue::Kind::Nil; return true;
    case REDIS_REPLY_INTEGER:
      out.kind = RedisValue::Kind::Integer;
      out.integer = r->integer;
      return true;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.kind = RedisValue::Kind::Text;
      out.text.assign(r->str, r->len);
      return true;
    case REDIS_REPLY_ERROR:
      out.kind = RedisValue::Kind::Error;
      out.text.assign(r->str, r->len);
      return true;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisValue::Kind::Array;
      out.items.resize(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i)
        if (!convert(r->element[i], out.items[i], depth + 1)) return false;
      return true;
    default: return false;
  }
}

struct ContextFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

ContextPtr connect(bool unix_socket, const std::string& host, int port, std::chrono::milliseconds timeout) {
  const timeval tv = timeval_of(timeout);
  ContextPtr c(unix_socket ? redisConnectUnixWithTimeout(host.c_str(), tv)
                           : redisConnectWithTimeout(host.c_str(), port, tv));
  // hiredis reports a failed connect through err on a context that is not null, so both are
  // tested.
  if (!c || c->err) return nullptr;
  // The connect time-out covers connecting only; this one bounds each later read and write.
  if (redisSetTimeout(c.get(), tv) != REDIS_OK) return nullptr;
  return c;
}

// Sends commands on c and reads their replies; false when the link failed.
bool exchange(redisContext* c, const std::vector<RedisCommand>& commands, std::vector<RedisValue>& replies) {
  for (const auto& command : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : command) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    // This only formats the command into the context's output buffer, copying the arguments, so
    // argv and lens may go out of scope. The first redisGetReply below sends the whole batch.
    if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) return false;
  }
  replies.resize(commands.size());
  for (auto& out : replies) {
    void* raw = nullptr;
    if (redisGetReply(c, &raw) != REDIS_OK || raw == nullptr) return false;
    const bool ok = convert(static_cast<redisReply*>(raw), out, 0);
    freeReplyObject(raw);
    if (!ok) return false;
  }
  return true;
}

void parse_address(const std::string& address, bool& unix_socket, std::string& host, int& port) {
  if (address.find('/') != std::string::npos) {
    unix_socket = true;
    host = address;
    return;
  }
  // The last colon splits off the port, so "[::1]:6379" gives host "::1" and port 6379.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
    throw std::invalid_argument("--redis needs a unix socket path or host:port");
  host = address.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::size_t used = 0;
  int p = 0;
  try {
    p = std::stoi(address.substr(colon + 1), &used);
  } catch (const std::exception&) {
  }
  // A failed conversion leaves used at 0 and is refused here, as is trailing text: "63x" converts
  // to 63 but uses only two of three characters.
  if (used != address.size() - colon - 1 || p < 1 || p > 65535)
    throw std::invalid_argument("--redis needs a port from 1 to 65535");
  port = p;
}

}  // namespace

// A pooled connection; a null context means that connecting failed.
struct RedisLink::Conn {
  ContextPtr context;
  std::uint64_t generation = 0;
};

RedisLink::RedisLink(RedisConfig config) : config_(std::move(config)) {
  parse_address(config_.address, unix_, host_, port_);
}

RedisLink::~RedisLink() = default;

// Returns nullptr when the breaker or the connection limit refuses, which leaves the breaker as it
// was. A Conn with a null context is different: it was counted as open, and run() must pass it to
// failed().
std::unique_ptr<RedisLink::Conn> RedisLink::take() {
  std::unique_lock lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (down_) {
    // Open: one probe after the cool-off; everyone else goes on alone.
    if (probing_ || now < retry_at_) return nullptr;
    probing_ = true;
  }
  // Another thread's round trip ends within the time-out; waiting longer
  // than that for a connection would be a stall of our own.
  const auto until = now + config_.timeout;
  while (idle_.empty() && open_ >= config_.connections)
    if (freed_.wait_until(lock, until) == std::cv_status::timeout) break;
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }
  if (open_ >= config_.connections) {
    // A probe that got no connection gives up its turn, or later callers could be turned away with
    // no probe under way.
    if (probing_) probing_ = false;
    return nullptr;
  }
  // Counted before the lock is released, so that threads connecting at the same time cannot exceed
  // the limit together.
  ++open_;
  // Read under the lock: if another command fails while this one connects, the new connection
  // counts as old and give_back() does not keep it.
  const std::uint64_t generation = generation_;
  lock.unlock();
  auto conn = std::make_unique<Conn>();
  conn->generation = generation;
  conn->context = connect(unix_, host_, port_, config_.timeout);
  return conn;
}

void RedisLink::give_back(std::unique_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  if (conn->generation == generation_ && conn->context) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
}

void RedisLink::failed(std::unique_ptr<Conn> conn, const char* why) {
  conn.reset();
  std::lock_guard lock(mu_);
  // With 5 open, of which 3 idle, 1 failing here and 1 in use elsewhere, open_ drops to 1; that
  // last one leaves the count when its own thread hands it back or fails it.
  --open_;
  // Every other connection is suspect too (a restarted Redis drops them all).
  open_ -= idle_.size();
  idle_.clear();
  ++generation_;
  probing_ = false;
  retry_at_ = std::chrono::steady_clock::now() + config_.cool_off;
  if (!down_) std::cerr << "wallet_backend: Redis unavailable (" << why << "): going on alone\n";
  down_ = true;
  freed_.notify_all();
}

// Any completed batch closes the breaker, not just the probe's.
void RedisLink::succeeded() {
  std::lock_guard lock(mu_);
  if (down_) std::cerr << "wallet_backend: Redis is back: sharing again\n";
  down_ = false;
  probing_ = false;
}

std::optional<std::vector<RedisValue>> RedisLink::run(const std::vector<RedisCommand>& commands) {
  auto conn = take();
  if (!conn) return std::nullopt;
  if (!conn->context) {
    failed(std::move(conn), "no connection");
    return std::nullopt;
  }
  std::vector<RedisValue> replies;
  if (!exchange(conn->context.get(), commands, replies)) {
    // Copied into a string because errstr lives inside the context, which failed() frees before it
    // logs the reason.
    const std::string why = conn->context->err ? conn->context->errstr : "unreadable reply";
    failed(std::move(conn), why.c_str());
    return std::nullopt;
  }
  // A Redis still loading its data, or one whose replica took over, says so.
  for (const auto& r : replies)
    if (r.kind == RedisValue::Kind::Error && (r.text.rfind("LOADING", 0) == 0 || r.text.rfind("READONLY", 0) == 0)) {
      failed(std::move(conn), "not ready");
      return std::nullopt;
    }
  give_back(std::move(conn));
  succeeded();
  return replies;
}

std::optional<RedisValue> RedisLink::one(const RedisCommand& command) {
  auto replies = run(std::vector<RedisCommand>{command});
  if (!replies) return std::nullopt;
  return std::move(replies->front());
}

bool RedisLink::up() const {
  std::lock_guard lock(mu_);
  return !down_;
}

// Uses neither pool nor breaker, but throws std::invalid_argument for a malformed address as
// RedisLink does.
std::optional<RedisValue> redis_once(const std::string& address, const RedisCommand& command,
                                     std::chrono::milliseconds timeout) {
  bool unix_socket = false;
  std::string host;
  int port = 0;
  parse_address(address, unix_socket, host, port);
  ContextPtr c = connect(unix_socket, host, port, timeout);
  if (!c) return std::nullopt;
  std::vector<RedisValue> replies;
  if (!exchange(c.get(), {command}, replies)) return std::nullopt;
  return std::move(replies.front());
}

}  // namespace services
