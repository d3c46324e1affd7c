// A clock that moves only when told to, and a sleep driven by it, for tests
// of timeouts and retries that must not wait in real time.
//
//   auto clock = std::make_shared<ManualTimeSource>(SystemTime{} + 1000s);
//   SharedTimeSource time(clock);
//   SharedAsyncSleep sleep(std::make_shared<ManualSleep>(clock));
//   auto s = sleep.sleep(5s);     // deadline: clock's now + 5s
//   clock->advance(5s);           // every sleep whose deadline has come completes
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_async/waiters.h"

namespace ozm_tolvek_async {

class ManualTimeSource final : public TimeSource {
 public:
  explicit ManualTimeSource(SystemTime start = SystemTime{})
      : waiters_(Waiters::make()), now_(start) {}
  void debug(DebugWriter& w) const override { w.raw("ManualTimeSource"); }
  SystemTime now() const override {
    std::lock_guard lock(waiters_->mutex());
    return now_;
  }
  void advance(Duration d) {
    std::unique_lock lock(waiters_->mutex());
    now_ += std::chrono::duration_cast<SystemTime::duration>(d);
    waiters_->wake_all(lock);
  }
  // Sleeps still waiting for their deadline.
  bool has_sleepers() const {
    std::lock_guard lock(waiters_->mutex());
    return !waiters_->empty();
  }

  // Completes once the clock reaches `deadline`.
  static Future<void> wait_until(std::shared_ptr<const ManualTimeSource> clock,
                                 SystemTime deadline) {
    for (;;) {
      std::unique_lock lock(clock->waiters_->mutex());
      if (clock->now_ >= deadline) co_return;
      if (!co_await clock->waiters_->wait(lock))  // cancelled, as a timer's wait is
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

 private:
  std::shared_ptr<Waiters> waiters_;
  SystemTime now_;
};

class ManualSleep final : public AsyncSleep {
 public:
  explicit ManualSleep(std::shared_ptr<ManualTimeSource> clock) : clock_(std::move(clock)) {}
  void debug(DebugWriter& w) const override { w.raw("ManualSleep"); }
  Future<void> sleep(Duration d) const override {
    return ManualTimeSource::wait_until(
        clock_, clock_->now() + std::chrono::duration_cast<SystemTime::duration>(d));
  }

 private:
  std::shared_ptr<ManualTimeSource> clock_;
};

}  // namespace ozm_tolvek_async
