// An haproxy of the caller's own in front of wallet_backend instances on
// loopback, for tests and benchmarks: its configuration, stats socket and log
// in a temporary folder, bound to 127.0.0.1 only, never a system haproxy. It
// balances round robin, checks each instance's GET /health twice a second,
// tries a failed lookup again on another instance and names the client in
// X-Forwarded-For, as dist/backend/haproxy.cfg does (without its TLS and its
// per-client limits, which the instances' own are measured against). Stopped
// (and its folder removed) when the object dies. Calling thread only.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class HaproxyProcess {
 public:
  // In front of the instances listening on 127.0.0.1:ports, named "b1",
  // "b2"... in that order. Returns once it accepts connections and counts
  // every instance up; throws std::runtime_error when it does not within 20 s.
  explicit HaproxyProcess(const std::vector<int>& ports) : servers_(ports.size()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvale-haproxy-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    port_ = free_port();
    {
      std::ofstream cfg(dir_ / "haproxy.cfg");
      cfg << config(ports);
    }
    const std::string cfg = (dir_ / "haproxy.cfg").string(), log = (dir_ / "haproxy.log").string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      // -db: in the foreground, so that this object is its parent.
      execlp("haproxy", "haproxy", "-db", "-f", cfg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (up() == servers_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("haproxy did not start (is it installed?); see " + log);
  }
  ~HaproxyProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  int port() const { return port_; }

  // Each instance's state as the balancer sees it ("UP", "DOWN", "UP 1/2"
  // while going down...), in the order given; empty when the stats socket
  // does not answer.
  std::vector<std::string> states() const {
    std::vector<std::string> out(servers_);
    std::istringstream csv(stats("show stat\n"));
    std::string line;
    bool any = false;
    while (std::getline(csv, line)) {
      // pxname,svname,...: the state is the 18th field.
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(line.substr(start, comma - start));
      if (fields.size() < 18 || fields[0] != "wallet_backends" || fields[1].rfind('b', 0) != 0) continue;
      const std::size_t n = std::strtoul(fields[1].c_str() + 1, nullptr, 10);
      if (n < 1 || n > servers_) continue;
      out[n - 1] = fields[17];
      any = true;
    }
    if (!any) out.clear();
    return out;
  }

  // Instances in rotation now (fully up: "UP", not "UP 1/2").
  std::size_t up() const {
    std::size_t n = 0;
    for (const std::string& s : states()) n += s == "UP";
    return n;
  }

  // True when instance i (from 0) is out of rotation.
  bool down(std::size_t i) const {
    const std::vector<std::string> s = states();
    return i < s.size() && s[i].rfind("DOWN", 0) == 0;
  }

 private:
  std::string config(const std::vector<int>& ports) const {
    std::ostringstream c;
    c << "global\n"
         "    maxconn 4000\n"
         "    stats socket "
      << (dir_ / "stats.sock").string()
      << " mode 600 level admin\n"
         "defaults\n"
         "    mode http\n"
         "    timeout connect 2s\n"
         "    timeout client 15s\n"
         "    timeout server 30s\n"
         "    timeout http-request 10s\n"
         "    timeout http-keep-alive 10s\n"
         "    timeout queue 5s\n"
         "    retries 2\n"
         "    option redispatch 1\n"
         "    retry-on conn-failure empty-response response-timeout 502 503\n"
         "frontend wallet_api\n"
         "    bind 127.0.0.1:"
      << port_
      << "\n"
         "    http-request del-header X-Forwarded-For\n"
         "    option forwardfor\n"
         "    default_backend wallet_backends\n"
         "backend wallet_backends\n"
         "    balance roundrobin\n"
         "    option http-buffer-request\n"
         "    http-request disable-l7-retry if { url_param(action) -m str broadcast }\n"
         "    option httpchk GET /health\n"
         "    http-check expect status 200\n"
         "    default-server inter 500ms fall 2 rise 2 maxconn 512 on-marked-down shutdown-sessions\n";
    for (std::size_t i = 0; i < ports.size(); ++i)
      c << "    server b" << i + 1 << " 127.0.0.1:" << ports[i] << " check\n";
    return c.str();
  }

  // A loopback port nothing listens on now.
  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) close(fd);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
  }

  // The stats socket's answer to command, whole; "" when it does not answer.
  std::string stats(const std::string& command) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir_ / "stats.sock").string();
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path dir_;
  std::size_t servers_;
  int port_ = 0;
  pid_t pid_ = -1;
};
