/*
 * Accepts TCP connections on a loopback port and passes their bytes to another port on this
 * machine, either delayed (Relay) or with TLS taken off (TlsSession). Each Impl owns a Loop and an
 * acceptor whose handler makes one connection object, starts it and accepts again. Nothing stores
 * those objects: the shared pointers held by their pending handlers keep them alive. Destroying an
 * Impl stops and joins its loop first, so no handler runs while the other members go away.
 */
#include "bench/slow_link.h"

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

const auto kLoopback = asio::ip::make_address_v4("127.0.0.1");

// An io_context on a few threads, stopped and joined by stop().
struct Loop {
  asio::io_context ioc;
  // Keeps ioc.run() from returning, and its thread from ending, at a moment with no operation
  // pending.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  void run(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { ioc.run(); });
  }
  // Drops pending handlers without running them, then waits for those already running. The owner
  // must call this before a Loop with threads is destroyed, since destroying a joinable
  // std::thread ends the program, and must not call it from one of these threads, which would join
  // itself.
  void stop() {
    ioc.stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

tcp::acceptor listen_loopback(asio::io_context& ioc) {
  tcp::acceptor a(ioc);
  // Port 0 lets the kernel pick a free port; port() reads it back from the bound acceptor.
  const tcp::endpoint at(kLoopback, 0);
  a.open(at.protocol());
  a.set_option(tcp::acceptor::reuse_address(true));
  a.bind(at);
  a.listen(1024);
  return a;
}

// One relayed connection. Every handler runs on the strand of its sockets.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(tcp::socket client, int target, Clock::duration rtt)
      : client_(std::move(client)),
        server_(client_.get_executor()),
        rtt_(rtt),
        target_(target),
        up_{&client_, &server_, true, asio::steady_timer(client_.get_executor())},
        down_{&server_, &client_, false, asio::steady_timer(client_.get_executor())} {}

  void start() {
    began_ = Clock::now();
    auto self = shared_from_this();
    server_.async_connect(tcp::endpoint(kLoopback, static_cast<unsigned short>(target_)), [self](error_code ec) {
      if (ec) {
        // Refused: the client learns it a round trip later.
        self->up_.timer.expires_after(self->rtt_);
        self->up_.timer.async_wait([self](error_code) {
          error_code ignored;
          self->client_.close(ignored);
        });
        return;
      }
      error_code ignored;
      // With Nagle's algorithm on, small writes could wait for an acknowledgement and add time
      // beyond the delay being simulated.
      self->client_.set_option(tcp::no_delay(true), ignored);
      self->server_.set_option(tcp::no_delay(true), ignored);
      self->read(self->up_);
      self->read(self->down_);
    });
  }

 private:
  struct Direction {
    tcp::socket* from;
    tcp::socket* to;
    bool up;  // client to server: carries the handshake's extra round trip
    asio::steady_timer timer;
    std::array<char, 16384> buf{};
    std::deque<std::pair<Clock::time_point, std::string>> queue;  // an empty chunk: the end
    bool writing = false;
  };

  // When a chunk read now may be passed on. With a 100 ms round trip, a request read 5 ms after
  // start() counts as read at 100 and leaves at 150; an answer read at 150 leaves at 200, so one
  // handshake and one request take 200 ms. Deadlines never decrease within a direction, which is
  // why a plain queue and one timer suffice.
  Clock::time_point deadline(const Direction& d) const {
    Clock::time_point from = Clock::now();
    if (d.up && from < began_ + rtt_) from = began_ + rtt_;
    return from + rtt_ / 2;
  }

  void read(Direction& d) {
    auto self = shared_from_this();
    d.from->async_read_some(asio::buffer(d.buf), [self, &d](error_code ec, std::size_t n) {
      // The chunk is copied because the next read reuses buf. That read starts without waiting for
      // the write, so chunks overlap in flight as on a long link: latency is added, bandwidth is
      // not limited, and the queue has no upper bound.
      d.queue.emplace_back(self->deadline(d), ec ? std::string() : std::string(d.buf.data(), n));
      if (!d.writing) self->write_next(d);
      if (!ec) self->read(d);
    });
  }

  // Sends the front chunk at its deadline, then calls itself for the next. The writing flag covers
  // both the wait and the write, so read() cannot start a second chain on the same timer and
  // socket.
  void write_next(Direction& d) {
    if (d.queue.empty()) {
      d.writing = false;
      return;
    }
    d.writing = true;
    d.timer.expires_at(d.queue.front().first);
    auto self = shared_from_this();
    d.timer.async_wait([self, &d](error_code) {
      if (d.queue.front().second.empty()) {
        error_code ignored;
        // Only the sending side closes, after all earlier chunks are written; the other direction
        // can still deliver its answer.
        d.to->shutdown(tcp::socket::shutdown_send, ignored);
        d.queue.clear();
        d.writing = false;
        return;
      }
      asio::async_write(*d.to, asio::buffer(d.queue.front().second), [self, &d](error_code ec, std::size_t) {
        // Popped only now, because async_write reads from the string's own memory. Chunks appended
        // meanwhile do not move it, as a deque keeps its elements in place.
        d.queue.pop_front();
        if (ec) {
          error_code ignored;
          self->client_.close(ignored);
          self->server_.close(ignored);
          d.queue.clear();
          d.writing = false;
          return;
        }
        self->write_next(d);
      });
    });
  }

  // client_ must stay first: server_ and both timers take their executor from it, and members are
  // initialised in declaration order.
  tcp::socket client_, server_;
  const Clock::duration rtt_;
  const int target_;
  Clock::time_point began_;
  Direction up_, down_;
};

// One TLS connection passed on in the clear.
class TlsSession : public std::enable_shared_from_this<TlsSession> {
 public:
  TlsSession(tcp::socket client, ssl::context& ctx, int target)
      : tls_(std::move(client), ctx), plain_(tls_.get_executor()), target_(target) {}

  void start() {
    auto self = shared_from_this();
    tls_.async_handshake(ssl::stream_base::server, [self](error_code ec) {
      // Returning releases the last reference, which closes the client's socket; the target is
      // contacted only after a successful handshake.
      if (ec) return;
      self->plain_.async_connect(tcp::endpoint(kLoopback, static_cast<unsigned short>(self->target_)),
                                 [self](error_code ec2) {
                                   if (ec2) return;
                                   error_code ignored;
                                   self->plain_.set_option(tcp::no_delay(true), ignored);
                                   self->tls_.lowest_layer().set_option(tcp::no_delay(true), ignored);
                                   self->from_client();
                                   self->to_client();
                                 });
    });
  }

 private:
  // Unlike Relay, reads again only once the write is done, so one buffer per direction is enough
  // and a slow target holds the client back.
  void from_client() {
    auto self = shared_from_this();
    tls_.async_read_some(asio::buffer(in_), [self](error_code ec, std::size_t n) {
      if (ec) {
        error_code ignored;
        self->plain_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(self->plain_, asio::buffer(self->in_.data(), n), [self](error_code ec2, std::size_t) {
        if (!ec2) self->from_client();
      });
    });
  }

  void to_client() {
    auto self = shared_from_this();
    plain_.async_read_some(asio::buffer(out_), [self](error_code ec, std::size_t n) {
      if (ec) {
        error_code ignored;
        self->tls_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(self->tls_, asio::buffer(self->out_.data(), n), [self](error_code ec2, std::size_t) {
        if (!ec2) self->to_client();
      });
    });
  }

  ssl::stream<tcp::socket> tls_;
  tcp::socket plain_;
  const int target_;
  std::array<char, 16384> in_{}, out_{};
};

// A P-256 key and a self-signed certificate for 127.0.0.1, both in PEM.
std::pair<std::string, std::string> self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!key || !x) throw std::runtime_error("cannot make a key and certificate");
  // The field holds the version less one: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  // Valid from an hour ago until two days from now, so a process running longer would start to
  // fail verification.
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative name, and the CA entries let this
  // certificate serve as its own trust anchor.
  const std::pair<int, const char*> exts[] = {{NID_subject_alt_name, "IP:127.0.0.1"},
                                              {NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,digitalSignature,keyCertSign"}};
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(x, key, EVP_sha256());
  const auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's memory, so it is copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
  };
  std::string cert = pem([x](BIO* b) { PEM_write_bio_X509(b, x); });
  std::string key_pem = pem([key](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return {cert, key_pem};
}

}  // namespace

struct DelayLine::Impl {
  // Declared first, so destroyed last: the io_context must outlive the acceptor, and it destroys
  // the handlers still pending along with the connections they own.
  Loop loop;
  tcp::acceptor acceptor;
  const int target;
  const Clock::duration rtt;

  Impl(int target_port, std::chrono::microseconds round_trip)
      : acceptor(listen_loopback(loop.ioc)), target(target_port), rtt(round_trip) {
    accept();
    loop.run(2);
  }
  ~Impl() { loop.stop(); }

  void accept() {
    // Two threads run the loop, so each connection gets a strand of its own to keep its handlers
    // from overlapping.
    acceptor.async_accept(asio::make_strand(loop.ioc), [this](error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Relay>(std::move(s), target, rtt)->start();
      accept();
    });
  }
};

DelayLine::DelayLine(int target_port, std::chrono::microseconds round_trip)
    : impl_(std::make_unique<Impl>(target_port, round_trip)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
DelayLine::~DelayLine() = default;
int DelayLine::port() const { return impl_->acceptor.local_endpoint().port(); }

struct TlsTerminator::Impl {
  Loop loop;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor;
  const int target;
  std::filesystem::path dir;
  std::string ca_path;

  explicit Impl(int target_port) : acceptor(listen_loopback(loop.ioc)), target(target_port) {
    const auto [cert, key] = self_signed();
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx.use_certificate(asio::buffer(cert), ssl::context::pem);
    ctx.use_private_key(asio::buffer(key), ssl::context::pem);
    // mkdtemp replaces the X's in place, giving each terminator its own directory.
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvale-bench-tls-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    ca_path = (dir / "cert.pem").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ca_file() can be called. Only the certificate is written; the key stays in memory.
    std::ofstream(ca_path) << cert;
    accept();
    // Threads start last: if a step above throws, ~Impl does not run and nothing would join them.
    loop.run(2);
  }
  ~Impl() {
    loop.stop();
    std::error_code ec;
    // Takes the whole directory, including the bundle SlowRig writes beside a certificate; the
    // error code keeps the destructor from throwing.
    std::filesystem::remove_all(dir, ec);
  }

  void accept() {
    acceptor.async_accept(asio::make_strand(loop.ioc), [this](error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<TlsSession>(std::move(s), ctx, target)->start();
      accept();
    });
  }
};

TlsTerminator::TlsTerminator(int target_port) : impl_(std::make_unique<Impl>(target_port)) {}
TlsTerminator::~TlsTerminator() = default;
int TlsTerminator::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::string& TlsTerminator::ca_file() const { return impl_->ca_path; }

}  // namespace bench
