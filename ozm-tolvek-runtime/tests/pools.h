// Blocking pools for tests: one that holds its jobs until told to run them,
// and one of real threads.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <functional>
#include <mutex>

#include "ozm_tolvek_async/blocking.h"

namespace test_pools {

class HeldPool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("HeldPool"); }
  void submit(std::function<void()> job) const override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++submitted_;
  }
  // Runs every held job on this thread; the number run.
  std::size_t run_all() const {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) j();
    return jobs.size();
  }
  std::size_t submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::function<void()>> jobs_;
  mutable std::size_t submitted_ = 0;
};

class ThreadPool final : public ozm_tolvek_async::BlockingPool {
 public:
  explicit ThreadPool(std::size_t threads) : pool_(threads) {}
  ~ThreadPool() override { pool_.join(); }
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("ThreadPool"); }
  void submit(std::function<void()> job) const override {
    boost::asio::post(pool_, std::move(job));
  }

 private:
  mutable boost::asio::thread_pool pool_;
};

}  // namespace test_pools
