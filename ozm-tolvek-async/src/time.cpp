#include "ozm_tolvek_async/time.h"

#include <time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_types/forever.h"

namespace ozm_tolvek_async {

namespace {

// True when the deadline came, false when the wait was cancelled first.
Future<bool> wait_for_deadline(std::chrono::steady_clock::time_point deadline) {
  // Cancelled before it began (a race whose work was done at once): the
  // wait itself would end with the abort exception.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) co_return false;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec != boost::asio::error::operation_aborted;
}

Future<void> wait_until(std::chrono::steady_clock::time_point deadline) {
  // A cancelled sleep must not pass for one that ran out: the work after it
  // would go on as if the time had come.
  auto waiting = wait_for_deadline(deadline);
  const bool came = co_await std::move(waiting);
  if (!came) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

Future<bool> unless_cancelled(Future<void> sleeping) {
  try {
    co_await std::move(sleeping);
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return true;
}

}  // namespace

SystemTime SystemTimeSource::now() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

Future<bool> AsyncSleep::sleep_unless_cancelled(Duration d) const {
  // The sleep is made now, so its time counts from this call too.
  return unless_cancelled(sleep(d));
}

Future<void> DefaultAsyncSleep::sleep(Duration d) const {
  return wait_until(std::chrono::steady_clock::now() + d);
}

Future<bool> DefaultAsyncSleep::sleep_unless_cancelled(Duration d) const {
  return wait_for_deadline(std::chrono::steady_clock::now() + d);
}

namespace {

constinit const ozm_tolvek_types::Forever<SystemTimeSource> kSystemTime;
constinit const ozm_tolvek_types::Forever<DefaultAsyncSleep> kDefaultSleep;

}  // namespace

// Both hold no state: one of each serves the whole process. Their handles
// own nothing, so a configuration's copies count no references to them.
SharedTimeSource default_time_source() {
  return SharedTimeSource(kSystemTime.handle<TimeSource>());
}

SharedAsyncSleep default_async_sleep() {
  return SharedAsyncSleep(kDefaultSleep.handle<AsyncSleep>());
}

}  // namespace ozm_tolvek_async
