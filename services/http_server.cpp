/*
 * Accepts TCP connections on one io_context and answers HTTP/1.1 requests on them. A Session is
 * kept alive by its pending handlers: it reads a header, checks the framing, reads the body and
 * asks the quick route, and what that declines goes to the work queue, whose worker posts the
 * reply back to the session's strand. After a reply the session reads the next request or lingers
 * and closes. The I/O threads share PeerTable, which has its own mutex and limits open
 * connections. run() blocks until stop() is called.
 */
#include "services/http_server.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "services/work_queue.h"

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

// Open connections per remote address, and in all.
class PeerTable {
 public:
  PeerTable(std::size_t per_peer, std::size_t total) : per_peer_(per_peer), total_max_(total) {}

  // Takes a place for the peer, or returns false and changes nothing. A true result must be
  // matched by one remove().
  bool try_add(const std::string& peer) {
    std::lock_guard lock(mu_);
    if (total_ >= total_max_) return false;
    std::size_t& n = counts_[peer];
    if (n >= per_peer_) {
      // The lookup above inserts a zero for a new peer. It gets here still zero when per_peer_ is
      // 0, and is erased so that a refused peer leaves no entry.
      if (n == 0) counts_.erase(peer);
      return false;
    }
    ++n;
    ++total_;
    return true;
  }

  void remove(const std::string& peer) {
    std::lock_guard lock(mu_);
    auto it = counts_.find(peer);
    if (it == counts_.end()) return;
    // Dropping the entry at zero keeps the table to peers with open connections, so it does not
    // grow with the addresses seen over time.
    if (--it->second == 0) counts_.erase(it);
    --total_;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
  const std::size_t per_peer_, total_max_;
};

// An IPv4 peer on a dual-stack socket counts as its IPv4 address.
std::string peer_of(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  // Peers whose address cannot be read are counted together under the empty name.
  if (ec) return "";
  net::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// A request that broke the protocol (as opposed to a peer that went away).
bool is_protocol_error(const error_code& ec) {
  // Any HTTP error code serves to fetch the category they share. The two exceptions belong to it
  // too, but mean that the peer stopped sending. Socket errors and time-outs have other
  // categories, so they close the connection without a reply.
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

struct HttpServer::Core {
  // The members after cfg take their sizes from cfg, because c has been moved from by then. This
  // relies on cfg being declared first.
  Core(HttpServerConfig c, QuickRoute q, Route r)
      : cfg(std::move(c)),
        quick(std::move(q)),
        route(std::move(r)),
        peers(cfg.per_peer, cfg.max_connections),
        acceptor(ioc),
        retry(ioc),
        queue(cfg.workers, cfg.queue) {
    try {
      const tcp::endpoint ep(net::ip::make_address(cfg.host), static_cast<unsigned short>(cfg.port));
      acceptor.open(ep.protocol());
      // Must be set before bind to have an effect; it lets a restarted server bind while old
      // connections on the port are still in TIME_WAIT.
      acceptor.set_option(net::socket_base::reuse_address(true));
      acceptor.bind(ep);
      acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot listen on " + cfg.host + ":" + std::to_string(cfg.port) + ": " + e.what());
    }
  }

  void accept();

  const HttpServerConfig cfg;
  const QuickRoute quick;
  const Route route;
  // Must be declared before ioc. Destroying ioc destroys its pending handlers, and with them the
  // last references to sessions, whose destructors still call peers.remove().
  PeerTable peers;
  std::atomic<bool> stopping{false};
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  WorkQueue queue;  // last: its tasks hold sessions, which need the rest
};

namespace {

// One connection. Its handlers run on the connection's strand; a worker hands
// its reply back through the same strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // counted: the connection holds a place in the peer table, freed on death.
  Session(tcp::socket&& socket, HttpServer::Core& core, std::string peer, bool counted)
      : stream_(std::move(socket)), core_(core), peer_(std::move(peer)), counted_(counted) {}
  ~Session() {
    if (counted_) core_.peers.remove(peer_);
  }

  void start() {
    // Moves onto the connection's strand before touching the stream, since the accept handler runs
    // outside it.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->counted_)
        self->read_header();
      else
        self->send(busy_reply());
    });
  }

 private:
  void read_header() {
    // A parser reads a single message, so a kept-alive connection needs a new one, with its limits
    // set again, for the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.cfg.max_header));
    parser_->body_limit(core_.cfg.max_body);
    // Set once for header, interim reply and body together, so a peer cannot gain time by sending
    // slowly. It also bounds the idle wait between requests.
    stream_.expires_after(core_.cfg.read_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    // A Content-Length above the limit is already reported here, so the refusal goes out before
    // the body is read.
    if (ec == http::error::body_limit) return send(text_reply(413, "Payload Too Large", true));
    if (ec == http::error::header_limit) return send(text_reply(431, "Request Header Fields Too Large", true));
    if (ec && is_protocol_error(ec)) return send(text_reply(400, "Bad Request", true));
    if (ec) return close();
    const auto& h = parser_->get();
    Framing framing;
    framing.method = std::string(h.method_string());
    if (auto n = parser_->content_length()) framing.content_length = *n;
    framing.chunked = parser_->chunked();
    framing.content_encoding = std::string(h[http::field::content_encoding]);
    if (auto refusal = refuse_framing(framing, core_.cfg.max_body)) return send(std::move(*refusal));
    // The interim reply is sent when the client waits for it and a body is still to come. With no
    // body the parser is done after the header.
    if (!beast::iequals(h[http::field::expect], "100-continue") || parser_->is_done()) return read_body();
    // Static because the write goes on after this method returns. The length leaves out the
    // terminating NUL.
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](error_code ec2, std::size_t) {
                       if (ec2) return self->close();
                       self->read_body();
                     });
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    if (ec == http::error::body_limit) return send(text_reply(413, "Payload Too Large", true));
    if (ec && is_protocol_error(ec)) return send(text_reply(400, "Bad Request", true));
    if (ec) return close();
    // The time spent waiting for a worker and in the route does not count against the read
    // deadline.
    stream_.expires_never();
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    auto req = std::make_shared<HttpRequest>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->body = std::move(msg.body());
    req->peer = peer_;
    // The request was copied or moved out above, since the method and target are views into the
    // parser.
    parser_.reset();

    std::optional<HttpReply> quick;
    try {
      // Runs on an I/O thread, so a quick route that blocks holds up other connections too. An
      // empty result passes the request on to the queue.
      quick = core_.quick(*req);
    } catch (const std::exception&) {
      quick = text_reply(500, "Internal Server Error");
    }
    if (quick) return send(std::move(*quick));

    auto self = shared_from_this();
    // The task's copy of self keeps the session alive while no I/O is pending on it. An exception
    // becomes a 500 inside the task, so none from the route reaches the worker's thread.
    const bool queued = core_.queue.try_post([self, req] {
      HttpReply reply;
      try {
        reply = self->core_.route(*req);
      } catch (...) {
        reply = text_reply(500, "Internal Server Error");
      }
      // The worker must not use the stream itself; posting to the strand keeps the session's
      // handlers from running at the same time.
      net::post(self->stream_.get_executor(),
                [self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
    });
    if (!queued) send(busy_reply());
  }

  void send(HttpReply reply) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    res->set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res->set(name, value);
    res->body() = std::move(reply.body);
    const bool keep = !reply.close && keep_alive_ && !core_.stopping;
    res->keep_alive(keep);
    // Sets Content-Length from the body, so it must follow the assignment of the body.
    res->prepare_payload();
    // Only a fully read request sets this to true again. Refusals sent before that, such as 413 or
    // 431, therefore close the connection, whose unread bytes could not be told from a next
    // request.
    keep_alive_ = false;
    stream_.expires_after(core_.cfg.write_deadline);
    // The handler holds res because the write reads from it until it completes.
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](error_code ec, std::size_t) {
      if (ec) return self->close();
      if (keep) return self->read_header();
      self->linger();
    });
  }

  // Half-closes, then reads and drops whatever the peer still sends for a
  // short while, so that our last reply is not lost to a reset.
  void linger() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Not renewed in drain(), so a peer that keeps sending is still cut off after this time.
    stream_.expires_after(kLinger);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  void close() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  HttpServer::Core& core_;
  const std::string peer_;
  const bool counted_;
  // May hold bytes read beyond the current message, such as the start of a pipelined request, so
  // it outlives the parser.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  std::array<char, 4096> discard_{};
};

}  // namespace

void HttpServer::Core::accept() {
  // Gives the new socket a strand of its own: handlers of one connection run one at a time, those
  // of different connections in parallel.
  acceptor.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: pause instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code) { accept(); });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string peer = peer_of(socket);
    const bool admitted = peers.try_add(peer);
    // A connection over the limit still gets a session, which tells it that the server is busy;
    // its place was not counted, so none is freed.
    std::make_shared<Session>(std::move(socket), *this, std::move(peer), admitted)->start();
    accept();
  });
}

HttpServer::HttpServer(HttpServerConfig config, QuickRoute quick, Route route)
    : core_(std::make_unique<Core>(std::move(config), std::move(quick), std::move(route))) {}

HttpServer::~HttpServer() {
  stop();
  // Comes before core_ is destroyed, because tasks use the route and the sessions in it.
  core_->queue.shutdown();
}

// Asks the socket rather than the configuration, so with a configured port of 0 it gives the port
// the system chose.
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
  // Starts at 1 because the calling thread serves as well: with io_threads at 4, three are
  // started.
  for (std::size_t i = 1; i < core_->cfg.io_threads; ++i) threads.emplace_back([this] { core_->ioc.run(); });
  core_->ioc.run();
  for (auto& t : threads) t.join();
  // Requests still waiting are dropped; running ones end (their upstream
  // calls have time-outs) before run() returns.
  core_->queue.shutdown();
}

void HttpServer::stop() {
  core_->stopping = true;
  // Makes the run() calls return without waiting for open connections. A reply that a worker posts
  // after they have returned is not sent.
  core_->ioc.stop();
}

}  // namespace services
