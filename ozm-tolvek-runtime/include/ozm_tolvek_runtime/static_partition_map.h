// A process-wide map that creates each entry on first use and never removes
// one. Its one mutex is held for a single lookup or insert.
//
//   static StaticPartitionMap<RetryPartition, TokenBucket, RetryPartitionHash> buckets;
//   TokenBucket b = buckets.get_or_init(partition, [] { return TokenBucket{}; });
#pragma once

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ozm_tolvek_runtime {

template <typename K, typename V, typename Hash = std::hash<K>>
class StaticPartitionMap {
 public:
  // A copy of the entry; `init` makes it when there is none.
  template <typename F>
  V get_or_init(const K& key, F&& init) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(key, std::forward<F>(init)()).first;
    return it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<K, V, Hash> map_;
};

}  // namespace ozm_tolvek_runtime
