// Time and waiting, as the SDK sees them: it never reads a clock or arms a
// timer itself but asks a `SharedTimeSource` and a `SharedAsyncSleep`, so
// tests can drive both (test_util.h).
//
//   SharedTimeSource clock = default_time_source();
//   SystemTime t = clock.now();
//
//   SharedAsyncSleep sleep = default_async_sleep();
//   Future<void> s = sleep.sleep(2s);   // the deadline is fixed now...
//   co_await std::move(s);              // ...the timer armed only here, on the
//                                       // awaiting coroutine's executor
//
// Futures are the async runtime's coroutines. A cancelled sleep ends its
// coroutine with the abort exception, so the work after it does not go on;
// `race` (race.h) is where that exception stops, and the races of the SDK
// take `sleep_unless_cancelled`, which ends without it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_async {

template <typename T>
using Future = boost::asio::awaitable<T>;
using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
using ozm_tolvek_types::DebugWriter;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual SystemTime now() const = 0;
};

class AsyncSleep {
 public:
  virtual ~AsyncSleep() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Completes once `d` has passed, counted from this call.
  virtual Future<void> sleep(Duration d) const = 0;
  // The same wait for a race, whose sleep is cancelled whenever the work
  // wins: true once `d` has passed, false when cancelled first, without the
  // abort exception (a throw costs more than a short request). The default
  // catches the one `sleep` ends with.
  virtual Future<bool> sleep_unless_cancelled(Duration d) const;
};

class SharedTimeSource {
 public:
  explicit SharedTimeSource(std::shared_ptr<const TimeSource> impl) : impl_(std::move(impl)) {}
  SystemTime now() const { return impl_->now(); }
  void debug(DebugWriter& w) const { impl_->debug(w); }

 private:
  std::shared_ptr<const TimeSource> impl_;
};

class SharedAsyncSleep {
 public:
  explicit SharedAsyncSleep(std::shared_ptr<const AsyncSleep> impl) : impl_(std::move(impl)) {}
  Future<void> sleep(Duration d) const { return impl_->sleep(d); }
  Future<bool> sleep_unless_cancelled(Duration d) const { return impl_->sleep_unless_cancelled(d); }
  void debug(DebugWriter& w) const { impl_->debug(w); }

 private:
  std::shared_ptr<const AsyncSleep> impl_;
};

// The operating system's precise wall clock, read on every call.
class SystemTimeSource final : public TimeSource {
 public:
  void debug(DebugWriter& w) const override { w.raw("SystemTimeSource"); }
  SystemTime now() const override;
};

// The async runtime's timer.
class DefaultAsyncSleep final : public AsyncSleep {
 public:
  void debug(DebugWriter& w) const override { w.raw("DefaultAsyncSleep"); }
  Future<void> sleep(Duration d) const override;
  Future<bool> sleep_unless_cancelled(Duration d) const override;
};

SharedTimeSource default_time_source();
SharedAsyncSleep default_async_sleep();

class TimedOutError final : public ozm_tolvek_types::Error {
 public:
  void display(std::string& out) const override { out += "timed out"; }
  void debug(DebugWriter& w) const override { w.raw("TimedOutError"); }
};

}  // namespace ozm_tolvek_async
