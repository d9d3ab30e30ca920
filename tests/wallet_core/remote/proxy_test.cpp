// The wallet behind a SOCKS5 proxy, as with Tor: requests to other hosts go
// through Debian's microsocks with the host name resolved by the proxy
// (socks5h), a proxy that is down fails the request instead of letting it go
// out directly, and services on this machine are reached directly.
//
// The https server is reached by this machine's host name, which the wallet
// does not treat as loopback (only "localhost" and loopback addresses are), so
// the proxy rules apply to it as to any remote service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "wallet_core/fake_services.h"
#include "wallet_core/errors.h"
#include "wallet_core/remote/services.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fake::Json;
using wallet::NetworkError;

const std::array<const char*, 8> kProxyVariables = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                                    "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// A free port on 127.0.0.1 at the moment of asking.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

// A proxy URL at a port that refuses connections.
std::string dead_proxy(const fake::ClosedPort& port) {
  return "socks5h://" + port.url("").substr(std::string("http://").size());
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// microsocks on 127.0.0.1, its log in a temporary file; stopped with the object.
class Microsocks {
 public:
  Microsocks() {
    std::string tmpl = (fs::temp_directory_path() / "torvale-socks-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start();
    if (pid_ <= 0) throw std::runtime_error("microsocks did not start");
  }
  ~Microsocks() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Microsocks(const Microsocks&) = delete;
  Microsocks& operator=(const Microsocks&) = delete;

  std::string url() const { return "socks5h://127.0.0.1:" + std::to_string(port_); }
  // What microsocks has logged: one line per connection it made, naming the
  // destination as the client asked for it.
  std::string log() const {
    std::ifstream f(dir_ / "log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  void start() {
    port_ = free_port();
    const std::string port = std::to_string(port_), log = (dir_ / "log").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const char* argv[] = {"microsocks", "-i", "127.0.0.1", "-p", port.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "microsocks", &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("microsocks not found: scripts/install-deps.sh installs it");
    for (int i = 0; i < 500; ++i) {
      if (accepts(port_)) {
        pid_ = pid;
        return;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // port taken meanwhile: try another
      ::usleep(10'000);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// This machine's host name and an address of this machine it resolves to,
// where a server can listen; empty when the name resolves to nothing local.
std::pair<std::string, std::string> own_name_and_address() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return {};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  std::pair<std::string, std::string> out;
  for (addrinfo* a = found; a && out.second.empty(); a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (!::inet_ntop(a->ai_family, raw, text, sizeof text)) continue;
    // Only an address a socket can be bound to is this machine's.
    const int fd = ::socket(a->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0) out = {name, text};
    if (fd >= 0) ::close(fd);
  }
  ::freeaddrinfo(found);
  return out;
}

// A certificate for the host name, made with the openssl tool.
class NameCert {
 public:
  explicit NameCert(const std::string& host) {
    std::string tmpl = (fs::temp_directory_path() / "torvale-tls-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                            key() + "' -out '" + cert() + "' -subj '/CN=" + host +
                            "' -addext 'subjectAltName=DNS:" + host + "' -days 1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
  ~NameCert() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string cert() const { return (dir_ / "cert.pem").string(); }
  std::string key() const { return (dir_ / "key.pem").string(); }

 private:
  fs::path dir_;
};

// Each test starts with no proxy variable set and leaves them as it found them.
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVariables)
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
    clear();
  }
  void TearDown() override {
    clear();
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static void clear() {
    for (const char* v : kProxyVariables) unsetenv(v);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// An https server reached by this machine's host name.
class Proxy : public ProxyEnv {
 protected:
  void SetUp() override {
    ProxyEnv::SetUp();
    std::tie(host_, address_) = own_name_and_address();
    if (host_.empty()) GTEST_SKIP() << "this machine's host name does not resolve to an address of its own";
    cert_ = std::make_unique<NameCert>(host_);
    server_ = std::make_unique<httplib::SSLServer>(cert_->cert().c_str(), cert_->key().c_str());
    server_->Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      ++served_;
      fake::reply_json(res, Json{{"via", "proxy"}});
    });
    port_ = server_->bind_to_any_port(address_);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ep_ = fake::endpoints("", "", 5);
    ep_.ca_file = cert_->cert();
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    ProxyEnv::TearDown();
  }
  std::string url() const { return "https://" + host_ + ":" + std::to_string(port_) + "/ok"; }

  std::string host_, address_;
  std::unique_ptr<NameCert> cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> served_{0};
  wallet::Endpoints ep_;
};

TEST_F(Proxy, RequestsGoThroughTheProxyWhichResolvesTheName) {
  const Microsocks socks;
  for (const char* variable : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(variable);
    clear();
    setenv(variable, socks.url().c_str(), 1);
    const int before = served_;
    EXPECT_EQ(wallet::request_json(url(), std::nullopt, ep_), (Json{{"via", "proxy"}}));
    EXPECT_EQ(served_, before + 1);
  }
  // The proxy made each connection, to the name as written: the wallet did
  // not look the name up itself.
  const std::string log = socks.log();
  const std::string line = "connected to " + host_ + ":" + std::to_string(port_);
  std::size_t count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 4u) << log;
}

TEST_F(Proxy, AProxyThatIsDownFailsTheRequestInsteadOfGoingDirect) {
  const fake::ClosedPort dead;  // bound, never listening: connections refused
  for (const char* variable : {"ALL_PROXY", "HTTPS_PROXY"}) {
    SCOPED_TRACE(variable);
    clear();
    setenv(variable, dead_proxy(dead).c_str(), 1);
    EXPECT_THROW(wallet::request_json(url(), std::nullopt, ep_), NetworkError);
  }
  // A proxy that is up but cannot reach the destination fails as well.
  const Microsocks socks;
  clear();
  setenv("ALL_PROXY", socks.url().c_str(), 1);
  try {
    wallet::request_json("https://" + host_ + ":" + std::to_string(free_port()) + "/ok", std::nullopt, ep_);
    ADD_FAILURE() << "answered";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("proxy"), std::string::npos) << e.what();
  }
  EXPECT_EQ(served_, 0);
  // Without the variable the same server answers: it was the proxy's refusal.
  clear();
  EXPECT_EQ(wallet::request_json(url(), std::nullopt, ep_), (Json{{"via", "proxy"}}));
}

TEST_F(ProxyEnv, ServicesOnThisMachineAreReachedDirectly) {
  fake::TestServer local;
  local.http().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    fake::reply_json(res, Json{{"direct", true}});
  });
  local.start();
  const fake::ClosedPort dead;
  for (const char* variable : {"ALL_PROXY", "http_proxy", "HTTPS_PROXY"}) setenv(variable, dead_proxy(dead).c_str(), 1);
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(wallet::request_json("http://" + host + ":" + std::to_string(local.port()) + "/ok", std::nullopt,
                                   fake::endpoints("", "")),
              (Json{{"direct", true}}));
  }
  EXPECT_EQ(local.seen().size(), 2u);
}

}  // namespace
