// An async runtime for connector tests: two worker threads, and a bounded
// wait for one coroutine's result from the test's thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ozm_tolvek_async/time.h"

namespace test_runtime {

class Runtime {
 public:
  Runtime() : work_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::io_context& io() { return io_; }

  // The coroutine's result, or nullopt (and a failure) when it took longer.
  template <typename T>
  std::optional<T> run(ozm_tolvek_async::Future<T> f,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto p = std::make_shared<std::promise<T>>();
    auto done = p->get_future();
    boost::asio::co_spawn(io_, std::move(f), [p](std::exception_ptr e, T v) {
      if (e)
        p->set_exception(e);
      else
        p->set_value(std::move(v));
    });
    if (done.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no result within " << limit.count() << " ms";
      return std::nullopt;
    }
    return done.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace test_runtime
