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
  // Through a frame of its own: T need not be default-constructible.
  boost::asio::co_spawn(
      io, [&]() -> ozm_tolvek_async::Future<void> { out.emplace(co_await std::move(f)); },
      [&](std::exception_ptr e) { failed = e; });
  io.run();
  if (failed) std::rethrow_exception(failed);
  return std::move(*out);
}

}  // namespace test_support
