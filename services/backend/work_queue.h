// A fixed set of worker threads fed by a bounded queue: work that does not
// fit is refused at once instead of waiting without end, so the caller can
// answer 503. The queue is shared fairly: each task names the client and the
// network it is for; a free worker takes the oldest task of the network, then
// the client, with the fewest tasks running (then the fewest waiting); and
// one client or one network
// may hold at most half of the workers and a share of the queue, so that
// whoever floods the server waits behind everyone else instead of ahead.
// try_post() and shutdown() may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace services {

// Whom a task is for (peer_address.h): a client and its network.
struct WorkOwner {
  std::string client;
  std::string network;
};

class WorkQueue {
 public:
  // Starts `workers` threads (at least one); at most `capacity` tasks wait.
  // A client or a network may have at most half the workers running its
  // tasks, and a quarter of the queue (a client) or half of it (a network)
  // waiting.
  WorkQueue(std::size_t workers, std::size_t capacity);
  ~WorkQueue();  // shutdown()
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues the task for owner; false when the queue, or its owner's share of
  // it, is full, or the queue is shut down (the task is then not run). A task
  // must not throw.
  bool try_post(std::function<void()> task, const WorkOwner& owner = {});

  // Drops waiting tasks, lets running ones finish, joins the threads.
  void shutdown();

 private:
  struct Task {
    std::function<void()> run;
    WorkOwner owner;
  };
  struct Counts {
    std::size_t waiting = 0, running = 0;
  };

  void loop();
  // The task a free worker takes, or tasks_.end() when none may run now.
  std::deque<Task>::iterator next_locked();
  void count_locked(const WorkOwner& owner, int waiting, int running);

  const std::size_t running_cap_, client_waiting_cap_, network_waiting_cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::unordered_map<std::string, Counts> clients_, networks_;
  std::size_t capacity_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace services
