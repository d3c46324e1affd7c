// Bounding work by a sleep. The work is started first, so work that is ready
// at once wins even over a zero timeout, and work that has completed when the
// timer fires is still returned. The loser gets terminal cancellation, and
// `race` returns only when it has ended, so nothing of it stays pending.
//
//   std::expected<Response, TimedOutError> r =
//       co_await race(connector.call(std::move(req)), sleep.sleep_unless_cancelled(timeout));
//   if (!r) return timeout_error(r.error());   // "timed out"
//
// This is the one place of the SDK where a cancelled operation's exception
// is caught; everything else awaits with `as_tuple(use_awaitable)`.
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <expected>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_async/run_on.h"
#include "ozm_tolvek_async/time.h"

namespace ozm_tolvek_async {

namespace detail {

template <typename T>
using Carried = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
Future<std::optional<Carried<T>>> run_tracked(Future<T> work, std::atomic<bool>* done) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
    done->store(true);
    co_return std::monostate{};
  } else {
    T v = co_await std::move(work);
    done->store(true);
    co_return std::optional<T>(std::move(v));
  }
}

inline Future<bool> run_watching(Future<void> sleep, std::atomic<bool>* done) {
  co_await std::move(sleep);
  co_return done->load();
}

// A sleep that ends without the abort exception when cancelled: it says
// whether its time came.
inline Future<bool> run_watching(Future<bool> sleep, std::atomic<bool>* done) {
  const bool slept = co_await std::move(sleep);
  co_return slept && done->load();
}

// A cancelled branch may end by the abort exception; anything else is a bug
// of the branch and goes on to the caller.
inline void rethrow_unless_aborted(const std::exception_ptr& e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& s) {
    if (s.code() != boost::asio::error::operation_aborted) throw;
  }
}

// Runs on a strand of its own (see `on_own_strand`). `Sleep` is the
// sleep's future: Future<void>, or Future<bool> from `sleep_unless_cancelled`.
template <typename T, typename Sleep>
Future<std::expected<T, TimedOutError>> race_on_strand(Future<T> work, Sleep sleep) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  std::atomic<bool> work_done{false};
  auto tracked = detail::run_tracked(std::move(work), &work_done);
  auto watched = detail::run_watching(std::move(sleep), &work_done);
  auto first = asio::co_spawn(ex, std::move(tracked), asio::deferred);
  auto second = asio::co_spawn(ex, std::move(watched), asio::deferred);
  auto out = co_await asio::experimental::make_parallel_group(std::move(first), std::move(second))
                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto& order = std::get<0>(out);
  auto& work_error = std::get<1>(out);
  auto& value = std::get<2>(out);
  auto& sleep_error = std::get<3>(out);
  bool done_when_timer_fired = std::get<4>(out);
  detail::rethrow_unless_aborted(sleep_error);
  detail::rethrow_unless_aborted(work_error);
  bool work_wins = order[0] == 0 || done_when_timer_fired;
  if (work_wins && !work_error && value) {
    if constexpr (std::is_void_v<T>)
      co_return std::expected<void, TimedOutError>();
    else
      co_return std::move(*value);
  }
  co_return std::unexpected(TimedOutError{});
}

}  // namespace detail

// `sleep` is a plain one, or one from `sleep_unless_cancelled`, which a won
// race ends without an exception.
template <typename T, typename Sleep>
requires std::same_as<Sleep, Future<void>> || std::same_as<Sleep, Future<bool>>
    Future<std::expected<T, TimedOutError>> race(Future<T> work, Sleep sleep) {
  auto racing = on_own_strand(detail::race_on_strand(std::move(work), std::move(sleep)));
  co_return co_await std::move(racing);
}

template <typename T>
Future<std::expected<T, TimedOutError>> with_timeout(Future<T> work, const SharedAsyncSleep& sleep,
                                                     Duration limit) {
  return race(std::move(work), sleep.sleep_unless_cancelled(limit));
}

}  // namespace ozm_tolvek_async
