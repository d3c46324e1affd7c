// Drives one future to its end on a private loop, for tests.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_tolvek_async/time.h"

namespace test_support {

template <typename T>
T run_future(ozm_tolvek_async::Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failed;
  boost::asio::co_spawn(io, std::move(f), [&](std::exception_ptr e, T v) {
    if (e)
      failed = e;
    else
      out.emplace(std::move(v));
  });
  io.run();
  if (failed) std::rethrow_exception(failed);
  return std::move(*out);
}

}  // namespace test_support
