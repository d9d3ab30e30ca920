// A fixed set of worker threads fed by a bounded queue: work that does not
// fit is refused at once instead of waiting without end, so the caller can
// answer 503. try_post() and shutdown() may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace services {

class WorkQueue {
 public:
  // Starts `workers` threads (at least one); at most `capacity` tasks wait.
  WorkQueue(std::size_t workers, std::size_t capacity);
  ~WorkQueue();  // shutdown()
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues the task; false when the queue is full or shut down (the task is
  // then not run). A task must not throw.
  bool try_post(std::function<void()> task);

  // Drops waiting tasks, lets running ones finish, joins the threads.
  void shutdown();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t capacity_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace services
