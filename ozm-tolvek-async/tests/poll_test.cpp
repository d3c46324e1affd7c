// Futures checked from poll functions, and the coroutine that drives them.
#include <gtest/gtest.h>

#include "ozm_tolvek_async/poll.h"
#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_async/test_util.h"
#include "support.h"

using namespace ozm_tolvek_async;
using namespace std::chrono_literals;
using async_test::Manual;
using async_test::settle;
using async_test::spawn;

namespace {

// Ready once its timer has fired; counts its polls.
struct TimerPoll {
  std::optional<Polled<void>> timer;
  // Points at the test's counter, because the functor itself is moved into `poll_fn`.
  int* polls;
  Poll<int> operator()(const Waker& w) {
    ++*polls;
    if (timer->poll(w).is_ready()) return Poll<int>::ready(7);
    return Poll<int>::pending();
  }
};

}  // namespace

TEST(TolvekPoll, TimerWakesThePollerWhenItFires) {
  boost::asio::io_context ctx;
  Manual m;
  int polls = 0;
  TimerPoll f{Polled<void>(m.sleep.sleep(100ms)), &polls};
  m.clock->advance(60ms);  // the deadline was fixed at the sleep call
  auto out = spawn<int>(ctx, [&]() { return poll_fn<int>(std::move(f)); });
  settle(ctx);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(m.clock->has_sleepers());
  // The clock now stands at 99ms of 100ms. Each advance wakes every parked sleep, so this one
  // resumes, sees its deadline is still ahead and parks again without waking the poller.
  m.clock->advance(39ms);
  settle(ctx);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(polls, 1);  // no wake before the deadline
  m.clock->advance(1ms);
  settle(ctx);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->value, 7);
  EXPECT_EQ(polls, 2);
}

TEST(TolvekPoll, OutsideADrivingCoroutineNothingStarts) {
  boost::asio::io_context ctx;
  Manual m;
  Polled<void> timer(m.sleep.sleep(10ms));
  bool woken = false;
  Waker w([&] { woken = true; });
  // No PollScope is open here, so the poll has no executor to start the sleep on. It never parks
  // on the clock, and even 1s, far past its 10ms, brings neither a value nor a wake.
  EXPECT_TRUE(timer.poll(w).is_pending());
  m.clock->advance(1s);
  settle(ctx);
  EXPECT_FALSE(m.clock->has_sleepers());
  EXPECT_TRUE(timer.poll(w).is_pending());
  EXPECT_FALSE(woken);
}

TEST(TolvekPoll, ValuesArriveOnceAndDroppingCancels) {
  boost::asio::io_context ctx;
  Manual m;
  // The clock is a parameter so that the coroutine frame keeps its own copy; a capture would live
  // in the lambda object instead.
  auto value = [](std::shared_ptr<ManualTimeSource> clock) -> Future<int> {
    auto wait = ManualTimeSource::wait_until(clock, clock->now() + 1s);
    co_await std::move(wait);
    co_return 42;
  };
  std::vector<int> seen;
  auto out = spawn<int>(ctx, [&]() {
    auto polled = std::make_shared<Polled<int>>(value(m.clock));
    return poll_fn<int>([polled, &seen](const Waker& w) {
      auto p = polled->poll(w);
      // Both polls happen in one call: the first yields 42 and records it, the second must be
      // pending for the driver to finish. Were the value handed out twice, `out` would stay
      // undone.
      if (p.is_ready()) seen.push_back(p.value());
      // Polled again after its value: pending, the value is gone.
      if (!seen.empty() && polled->poll(w).is_pending()) return Poll<int>::ready(seen.front());
      return Poll<int>::pending();
    });
  });
  settle(ctx);
  m.clock->advance(1s);
  settle(ctx);
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->value, 42);
  EXPECT_EQ(seen, std::vector<int>{42});

  // A started future dropped half way leaves no sleeper behind.
  auto dropped = spawn<int>(ctx, [&]() -> Future<int> {
    auto ex = co_await boost::asio::this_coro::executor;
    {
      Polled<int> p(value(m.clock));
      PollScope scope(ex);
      // This poll starts the future and parks it on the clock. At the closing brace the scope goes
      // first, then `p`, which is still waiting.
      EXPECT_TRUE(p.poll(Waker{}).is_pending());
    }
    co_return 0;
  });
  settle(ctx);
  ASSERT_TRUE(dropped->done);
  EXPECT_FALSE(m.clock->has_sleepers());
}

TEST(TolvekPoll, CancelledDriverCancelsWhatItPolled) {
  boost::asio::io_context ctx;
  Manual m;
  int polls = 0;
  auto out = spawn<std::expected<int, TimedOutError>>(ctx, [&]() {
    TimerPoll f{Polled<void>(m.sleep.sleep(24h)), &polls};
    return race(poll_fn<int>(std::move(f)), m.sleep.sleep(1s));
  });
  settle(ctx);
  EXPECT_EQ(polls, 1);
  m.clock->advance(1s);
  settle(ctx);
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->value);
  // The outer check is for a finished race, this one for its result: the 1s sleep won, so it holds
  // the timeout error. The 24h sleep is nowhere near its deadline, so only cancellation can have
  // removed it from the clock.
  EXPECT_FALSE(*out->value);
  EXPECT_FALSE(m.clock->has_sleepers());
}
