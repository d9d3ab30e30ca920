/*
 * Hands queued tasks to worker threads, favouring owners with little running. try_post() counts a
 * task as waiting and appends it; an idle loop() picks one through next_locked(), counts it as
 * running, runs it without the lock and then counts it off. clients_ and networks_ must therefore
 * always match tasks_ plus what is running, and the _locked functions need mu_ held.
 */
#include "services/backend/work_queue.h"

#include <algorithm>
#include <tuple>

namespace services {

// The floors of one keep a tiny pool usable: with 1 worker, workers / 2 is 0 and no task could
// ever run. With 16 workers and capacity 256, a client or a network runs at most 8 tasks, and has
// at most 64 or 128 waiting.
WorkQueue::WorkQueue(std::size_t workers, std::size_t capacity)
    : running_cap_(std::max<std::size_t>(1, workers / 2)),
      client_waiting_cap_(std::max<std::size_t>(1, capacity / 4)),
      network_waiting_cap_(std::max<std::size_t>(1, capacity / 2)),
      capacity_(capacity) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i) threads_.emplace_back([this] { loop(); });
}

WorkQueue::~WorkQueue() { shutdown(); }

void WorkQueue::count_locked(const WorkOwner& owner, int waiting, int running) {
  for (auto* counts : {&clients_, &networks_}) {
    const std::string& key = counts == &clients_ ? owner.client : owner.network;
    Counts& c = (*counts)[key];
    c.waiting = static_cast<std::size_t>(static_cast<long>(c.waiting) + waiting);
    c.running = static_cast<std::size_t>(static_cast<long>(c.running) + running);
    // Entries at zero are erased, so the maps hold only owners with work, not everyone ever seen.
    if (c.waiting == 0 && c.running == 0) counts->erase(key);
  }
}

bool WorkQueue::try_post(std::function<void()> task, const WorkOwner& owner) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || tasks_.size() >= capacity_) return false;
    const auto waiting = [](const auto& counts, const std::string& key) {
      auto it = counts.find(key);
      return it == counts.end() ? std::size_t{0} : it->second.waiting;
    };
    if (waiting(clients_, owner.client) >= client_waiting_cap_ ||
        waiting(networks_, owner.network) >= network_waiting_cap_)
      return false;
    count_locked(owner, 1, 0);
    tasks_.push_back(Task{std::move(task), owner});
  }
  cv_.notify_one();
  return true;
}

std::deque<WorkQueue::Task>::iterator WorkQueue::next_locked() {
  auto best = tasks_.end();
  std::tuple<std::size_t, std::size_t, std::size_t> best_load{};
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    const std::size_t network = networks_[it->owner.network].running;
    const Counts& client = clients_[it->owner.client];
    if (network >= running_cap_ || client.running >= running_cap_) continue;
    // Fewest running in its network, then for its client, then the shortest
    // backlog: one who asks little is not kept behind one who floods.
    const std::tuple<std::size_t, std::size_t, std::size_t> load{network, client.running, client.waiting};
    // Strictly less, so that equal loads keep the oldest task. A load of (0, 0, 3) beats (2, 1, 1)
    // even when queued later.
    if (best == tasks_.end() || load < best_load) {
      best = it;
      best_load = load;
    }
  }
  return best;
}

void WorkQueue::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Only waiting tasks are uncounted here; a running one is counted off by its own loop().
    for (const Task& t : tasks_) count_locked(t.owner, -1, 0);
    tasks_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkQueue::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    std::deque<Task>::iterator next;
    // The lock stays held from this pick to the erase below, so next cannot go stale.
    cv_.wait(lock, [&] { return stopping_ || (next = next_locked()) != tasks_.end(); });
    if (stopping_) return;
    Task task = std::move(*next);
    tasks_.erase(next);
    count_locked(task.owner, -1, 1);
    lock.unlock();
    task.run();
    lock.lock();
    count_locked(task.owner, 0, -1);
    // Its owner may run another now, and it may be what another worker waits for.
    cv_.notify_all();
  }
}

}  // namespace services
