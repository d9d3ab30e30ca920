// A redis-server of the test's own, on a unix socket in a temporary folder
// (no TCP port, nothing saved to disk), for tests and benchmarks of backends
// that share it. Never a system Redis. Stopped (and its folder removed) when
// the object dies; stop(), freeze() and start() let a test take it away and
// bring it back on the same socket. Test thread only.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/backend/redis_link.h"

class RedisProcess {
 public:
  RedisProcess() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvale-redis-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    start();
  }
  ~RedisProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  // What a backend's --redis takes.
  std::string socket() const { return (dir_ / "redis.sock").string(); }

  // Starts it (empty) and waits until it answers PING.
  void start() {
    if (pid_ > 0) return;
    const std::string sock = socket(), dir = dir_.string();
    std::vector<std::string> args{"redis-server", "--port",       "0",         "--unixsocket", sock,
                                  "--save",       "",             "--appendonly", "no",        "--dir",
                                  dir,            "--logfile",    dir + "/redis.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      execvp("redis-server", argv.data());
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      const auto pong = services::redis_once(sock, {"PING"}, std::chrono::milliseconds(200));
      if (pong && pong->text == "PONG") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("redis-server did not start (is it installed?)");
  }

  // Ends it at once, as a crash would; what it held is gone.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
  }

  // Freezes it (SIGSTOP): connections open, nothing answered; and thaws it.
  void freeze() { kill(pid_, SIGSTOP); }
  void thaw() { kill(pid_, SIGCONT); }

  // One command's reply, nullopt when it does not answer.
  std::optional<services::RedisValue> command(const services::RedisCommand& c) const {
    return services::redis_once(socket(), c);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};
