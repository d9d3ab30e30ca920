// The backend's work queue shared fairly: one client or one network holds at
// most half of the workers and a share of the queue, and a free worker takes
// the task of whoever has the fewest running, so a client that floods waits
// behind the others instead of ahead of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "services/backend/work_queue.h"

namespace {

using namespace std::chrono_literals;
using services::WorkOwner;
using services::WorkQueue;

const WorkOwner kFlooder{"192.0.2.1", "192.0.2.0/24"};
const WorkOwner kNeighbour{"192.0.2.2", "192.0.2.0/24"};
const WorkOwner kHonest{"198.51.100.7", "198.51.100.0/24"};

// Tasks that hold their worker until released (by name, or all), and record
// the order they began in.
class Gate {
 public:
  std::function<void()> task(const std::string& name) {
    return [this, name] {
      std::unique_lock lock(mu_);
      started_.push_back(name);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.notify_all();
      changed_.wait(lock, [&] { return all_ || released_.count(name); });
      --running_;
    };
  }
  void release(const std::string& name) {
    std::lock_guard lock(mu_);
    released_.insert(name);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mu_);
    all_ = true;
    changed_.notify_all();
  }
  // Waits until n tasks have begun; false after the time given.
  bool started(std::size_t n, std::chrono::milliseconds within = 5s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, within, [&] { return started_.size() >= n; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::set<std::string> released_;
  bool all_ = false;
  int running_ = 0, most_ = 0;
};

TEST(WorkQueue, OneClientHoldsAtMostHalfTheWorkers) {
  Gate gate;
  {
    WorkQueue queue(4, 64);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue.try_post(gate.task("flood"), kFlooder));
    ASSERT_TRUE(gate.started(2));
    // Two workers stay free: another network's task starts at once.
    ASSERT_TRUE(queue.try_post(gate.task("honest"), kHonest));
    ASSERT_TRUE(gate.started(3));
    EXPECT_EQ(gate.order().back(), "honest");
    // A neighbour of the flooder waits: its /24 already holds half the workers.
    ASSERT_TRUE(queue.try_post(gate.task("neighbour"), kNeighbour));
    EXPECT_FALSE(gate.started(4, 200ms)) << "the /24 already holds half the workers";
    EXPECT_EQ(gate.most(), 3);
    gate.release_all();
  }
}

// Both workers busy; a flood of three waits, then an honest task. When a
// worker frees, the honest task goes first: neither has any running, and the
// honest client has less waiting.
TEST(WorkQueue, AFreeWorkerTakesTheTaskOfWhoeverAsksLeast) {
  Gate gate;
  {
    WorkQueue queue(2, 64);  // one running task for each client and network
    ASSERT_TRUE(queue.try_post(gate.task("a"), {"203.0.113.1", "203.0.113.0/24"}));
    ASSERT_TRUE(queue.try_post(gate.task("b"), {"203.0.114.1", "203.0.114.0/24"}));
    ASSERT_TRUE(gate.started(2));
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.try_post(gate.task("flood " + std::to_string(i)), kFlooder));
    ASSERT_TRUE(queue.try_post(gate.task("honest"), kHonest));
    gate.release("a");
    ASSERT_TRUE(gate.started(3));
    gate.release("b");
    ASSERT_TRUE(gate.started(4));
    gate.release_all();
  }
  const std::vector<std::string> order = gate.order();
  ASSERT_GE(order.size(), 4u);  // those still waiting when the queue shuts down are dropped
  EXPECT_EQ(order[2], "honest");
  EXPECT_EQ(order[3], "flood 1");
}

TEST(WorkQueue, OneClientFillsAtMostAQuarterOfTheQueue) {
  Gate gate;
  {
    WorkQueue queue(2, 16);  // a client may have 4 waiting, a network 8
    int accepted = queue.try_post(gate.task("flood"), kFlooder);
    ASSERT_TRUE(gate.started(1));
    for (int i = 0; i < 10; ++i) accepted += queue.try_post(gate.task("flood"), kFlooder);
    EXPECT_EQ(accepted, 5);  // one running, four waiting
    for (int i = 0; i < 10; ++i) accepted += queue.try_post(gate.task("neighbour"), kNeighbour);
    EXPECT_EQ(accepted, 9);  // the network's half of the queue
    EXPECT_TRUE(queue.try_post(gate.task("honest"), kHonest));
    gate.release_all();
  }
}

}  // namespace
