// Runs coroutines of a test on an executor of the test's own and hands back
// their results.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_async/time.h"

namespace async_test {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

// Spawns `f()` on `ctx`; the outcome fills in when it ends. `f` lives until
// then, so a coroutine lambda may use its captures.
template <typename T, typename Ex, typename F>
std::shared_ptr<Outcome<T>> spawn(Ex&& ctx, F f) {
  auto out = std::make_shared<Outcome<T>>();
  auto fn = std::make_shared<F>(std::move(f));
  boost::asio::co_spawn(ctx, (*fn)(), [out, fn](std::exception_ptr e, T v) {
    out->error = e;
    if (!e) out->value.emplace(std::move(v));
    out->done = true;
  });
  return out;
}

// A hand-driven clock, 1000 s after the epoch, and a sleep that wakes when
// the clock passes its deadline.
struct Manual {
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} +
                                                           std::chrono::seconds(1000));
  ozm_tolvek_async::SharedAsyncSleep sleep{std::make_shared<ozm_tolvek_async::ManualSleep>(clock)};
};

// Runs ready handlers until none is left.
inline void settle(boost::asio::io_context& ctx) {
  ctx.restart();
  ctx.poll();
}

}  // namespace async_test
