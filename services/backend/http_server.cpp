#include "services/backend/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "services/backend/body_budget.h"
#include "services/backend/connection_caps.h"
#include "services/backend/peer_address.h"
#include "services/backend/request_parser.h"
#include "services/backend/work_queue.h"

namespace services {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// How long a peer that is being turned away may go on sending before its
// connection is cut; reading meanwhile lets it see the refusal instead of a
// reset.
constexpr auto kLinger = std::chrono::seconds(2);

// A body is read through the buffer that held its header, in what room the
// header left; never in less than this, however large the header was.
constexpr std::size_t kMinReadRoom = 4096;

// Bodies above this share half of the body budget (see BodyBudget).
constexpr std::size_t kLargeBody = 64 << 10;

// An IPv4 peer on a dual-stack socket counts as its IPv4 address.
std::string peer_of(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "";
  net::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// A request that broke the protocol (as opposed to a peer that went away).
bool is_protocol_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The refusal a failed read earns, or nullopt when the peer went away or ran
// out of time and there is no one to answer.
std::optional<HttpReply> refusal_for(const error_code& ec) {
  if (ec == http::error::body_limit) return text_reply(413, "Payload Too Large", true);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return text_reply(431, "Request Header Fields Too Large", true);
  if (is_protocol_error(ec)) return text_reply(400, "Bad Request", true);
  return std::nullopt;
}

// Keeps an I/O thread serving: a handler that throws despite its own guard
// loses its connection, not the process.
void run_io(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      std::cerr << "wallet_backend: a connection failed unexpectedly and was dropped\n";
    }
  }
}

}  // namespace

struct HttpServer::Core {
  Core(HttpServerConfig c, QuickRoute q, Route r)
      : cfg(std::move(c)),
        quick(std::move(q)),
        route(std::move(r)),
        caps(ConnectionLimits{cfg.per_peer, cfg.per_network, cfg.max_connections, cfg.per_proxy}),
        bodies(cfg.body_budget, kLargeBody),
        acceptor(ioc),
        retry(ioc),
        queue(cfg.workers, cfg.queue) {
    try {
      const tcp::endpoint ep(net::ip::make_address(cfg.host), static_cast<unsigned short>(cfg.port));
      acceptor.open(ep.protocol());
      acceptor.set_option(net::socket_base::reuse_address(true));
      acceptor.bind(ep);
      acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot listen on " + cfg.host + ":" + std::to_string(cfg.port) + ": " + e.what());
    }
  }

  void accept();

  bool trusted(const std::string& peer) const {
    return std::find(cfg.trusted_proxies.begin(), cfg.trusted_proxies.end(), peer) != cfg.trusted_proxies.end();
  }

  const HttpServerConfig cfg;
  const QuickRoute quick;
  const Route route;
  ConnectionCaps caps;
  BodyBudget bodies;
  std::atomic<bool> stopping{false};
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  WorkQueue queue;  // last: its tasks hold connections, which need the rest
};

namespace {

// One connection. Its handlers run on the connection's strand; a worker hands
// its reply back through the same strand. Every handler runs guarded: what it
// throws ends this connection and nothing else.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, HttpServer::Core& core, std::string peer)
      : stream_(std::move(socket)),
        core_(core),
        peer_(std::move(peer)),
        proxy_(core.trusted(peer_)),
        buffer_(core.cfg.max_header) {}
  ~Connection() {
    if (counted_) core_.caps.remove(peer_, proxy_);
  }

  bool proxy() const { return proxy_; }

  // admitted: the connection holds a place in the caps, freed on death;
  // otherwise it is told to come back later.
  void start(bool admitted) {
    counted_ = admitted;
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        if (self->counted_)
          self->read_header();
        else
          self->send(busy_reply());
      });
    });
  }

 private:
  // Runs one step; whatever it throws ends the request: with a 400 while it
  // has had no answer yet and one can still be written, otherwise by closing.
  template <class Step>
  void guarded(Step&& step) noexcept {
    try {
      step();
      return;
    } catch (...) {}
    try {
      if (!answering_) return send(text_reply(400, "Bad Request", true));
    } catch (...) {}
    close();
  }

  std::string_view buffered() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  void read_header() {
    parser_.emplace(core_.cfg.max_fields);
    parser_->header_limit(static_cast<std::uint32_t>(core_.cfg.max_header));
    answering_ = false;
    buffer_.max_size(core_.cfg.max_header);
    stream_.expires_after(core_.cfg.read_deadline);
    scan_header(0);
  }

  // The header is gathered whole before it is parsed, so that its raw lines
  // can be checked for what the parser would quietly accept.
  void scan_header(std::size_t scanned) {
    const std::string_view have = buffered();
    const std::size_t end = header_end(have, scanned >= 3 ? scanned - 3 : 0);
    if (end != std::string_view::npos) return parse_header(end);
    if (have.size() >= core_.cfg.max_header) return send(*refusal_for(http::error::header_limit));
    stream_.async_read_some(buffer_.prepare(core_.cfg.max_header - have.size()),
                            [self = shared_from_this(), size = have.size()](error_code ec, std::size_t n) {
                              self->guarded([&] {
                                self->buffer_.commit(n);
                                if (ec) return self->close();
                                self->scan_header(size);
                              });
                            });
  }

  void parse_header(std::size_t length) {
    const std::string_view head = buffered().substr(0, length);
    if (has_folded_line(head)) return send(text_reply(400, "Bad Request: folded header line", true));
    error_code ec;
    const std::size_t used = parser_->put(net::buffer(head.data(), head.size()), ec);
    if (!ec && !parser_->is_header_done()) ec = http::error::bad_line_ending;
    if (ec) {
      if (auto refusal = refusal_for(ec)) return send(std::move(*refusal));
      return close();
    }
    buffer_.consume(used);
    on_header(used);
  }

  void on_header(std::size_t header_bytes) {
    const Framing framing = parser_->framing();
    std::size_t limit = core_.cfg.max_body;
    if (core_.cfg.body_limit) limit = std::min(limit, core_.cfg.body_limit(parser_->method(), parser_->target()));
    if (auto refusal = refuse_framing(framing, limit)) return send(std::move(*refusal));
    parser_->body_limit(limit);
    // The body's share is set aside before a byte of it is read; a chunked
    // body may grow to the whole limit.
    const std::size_t share = framing.content_length ? static_cast<std::size_t>(*framing.content_length)
                              : framing.chunked      ? limit
                                                     : 0;
    if (share > 0) {
      body_lease_ = core_.bodies.try_take(share);
      if (!body_lease_) return send(busy_reply());
    }
    // Chunk-size lines and trailers are read through the room the header
    // left: together they stay within the header's bound.
    buffer_.max_size(std::max(core_.cfg.max_header - header_bytes, std::min(kMinReadRoom, core_.cfg.max_header)));
    if (!parser_->expects_continue() || parser_->is_done()) return read_body();
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->guarded([&] {
                         if (ec) return self->close();
                         self->read_body();
                       });
                     });
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->guarded([&] { self->on_body(ec); });
    });
  }

  void on_body(error_code ec) {
    if (ec) {
      if (auto refusal = refusal_for(ec)) return send(std::move(*refusal));
      return close();
    }
    stream_.expires_never();
    keep_alive_ = parser_->keep_alive();
    auto req = std::make_shared<HttpRequest>();
    req->method = parser_->method();
    req->target = parser_->target();
    req->body = std::move(parser_->body());
    req->peer = client();
    parser_.reset();
    // A proxy we trust must say whose request this is; charging the proxy
    // instead would make every client behind it share one allowance.
    if (req->peer.empty()) return send(text_reply(400, "Bad Request: X-Forwarded-For names no client"));

    std::optional<HttpReply> quick;
    try {
      quick = core_.quick(*req);
    } catch (const std::exception&) {
      quick = text_reply(500, "Internal Server Error");
    }
    if (quick) return send(std::move(*quick));

    auto self = shared_from_this();
    const WorkOwner owner{client_of(req->peer), network_of(req->peer)};
    const bool queued = core_.queue.try_post([self, req] {
      HttpReply reply;
      try {
        reply = self->core_.route(*req);
      } catch (...) {
        reply = text_reply(500, "Internal Server Error");
      }
      try {
        net::post(self->stream_.get_executor(),
                  [self, reply = std::move(reply)]() mutable { self->guarded([&] { self->send(std::move(reply)); }); });
      } catch (...) {
        // Nothing can be queued to the connection: it ends with the connection.
      }
    }, owner);
    if (!queued) send(busy_reply());
  }

  // The client a trusted proxy names (empty when it names none that can be
  // read), or the connection's own peer.
  std::string client() const { return proxy_ ? forwarded_client(parser_->forwarded_for()) : peer_; }

  void send(HttpReply reply) {
    answering_ = true;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    res->set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res->set(name, value);
    res->body() = std::move(reply.body);
    const bool keep = !reply.close && keep_alive_ && !core_.stopping;
    res->keep_alive(keep);
    res->prepare_payload();
    keep_alive_ = false;
    stream_.expires_after(core_.cfg.write_deadline);
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](error_code ec, std::size_t) {
      self->guarded([&] {
        // Answered: the body's share goes back before the next request.
        self->body_lease_.reset();
        if (ec) return self->close();
        if (keep) return self->read_header();
        self->linger();
      });
    });
  }

  // Half-closes, then reads and drops whatever the peer still sends for a
  // short while, so that our last reply is not lost to a reset.
  void linger() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLinger);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->guarded([&] {
        if (ec) return self->close();
        self->drain();
      });
    });
  }

  void close() noexcept {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  HttpServer::Core& core_;
  const std::string peer_;
  const bool proxy_;  // a trusted proxy, which names each request's client
  bool counted_ = false;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<BodyBudget::Lease> body_lease_;
  bool keep_alive_ = false;
  bool answering_ = false;  // a reply to the current request has begun
  std::array<char, 4096> discard_{};
};

}  // namespace

void HttpServer::Core::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: pause instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code) { accept(); });
      return;
    }
    try {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::string peer = peer_of(socket);
      auto connection = std::make_shared<Connection>(std::move(socket), *this, peer);
      connection->start(caps.try_add(peer, connection->proxy()));
    } catch (...) {
      // No memory for one more connection: it is dropped, the rest go on.
    }
    accept();
  });
}

HttpServer::HttpServer(HttpServerConfig config, QuickRoute quick, Route route)
    : core_(std::make_unique<Core>(std::move(config), std::move(quick), std::move(route))) {}

HttpServer::~HttpServer() {
  stop();
  core_->queue.shutdown();
}

int HttpServer::port() const { return core_->acceptor.local_endpoint().port(); }

void HttpServer::run(std::function<void()> on_signal) {
  net::signal_set signals(core_->ioc, SIGINT, SIGTERM);
  signals.async_wait([this, on_signal](error_code ec, int) {
    if (ec) return;
    if (on_signal) on_signal();
    stop();
  });
  core_->accept();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < core_->cfg.io_threads; ++i) threads.emplace_back([this] { run_io(core_->ioc); });
  run_io(core_->ioc);
  for (auto& t : threads) t.join();
  // Requests still waiting are dropped; running ones end (their upstream
  // calls have time-outs) before run() returns.
  core_->queue.shutdown();
}

void HttpServer::stop() {
  core_->stopping = true;
  core_->ioc.stop();
}

}  // namespace services
