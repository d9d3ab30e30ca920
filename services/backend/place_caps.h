// Places of something scarce (connections, threads that page long
// histories) counted per holder, per group of holders and in all, each under
// its own cap, so that neither one holder nor one network can take them all.
// Safe to share by threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace services {

class PlaceCaps {
 public:
  explicit PlaceCaps(std::size_t total) : total_(total) {}

  // Takes a place for key, a member of group; false, with nothing taken, when
  // key already holds key_cap places, its group group_cap, or all of them
  // together the total. An empty group is not counted.
  bool try_take(const std::string& key, std::size_t key_cap, const std::string& group, std::size_t group_cap);

  // Gives back a place that try_take took for the same key and group.
  void give_back(const std::string& key, const std::string& group);

  std::size_t held() const;

 private:
  const std::size_t total_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::size_t> by_key_, by_group_;
  std::size_t held_ = 0;
};

}  // namespace services
