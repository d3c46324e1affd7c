// Poll functions next to coroutines: a future that a poll function can
// check (a timer inside a body, a connector's answer inside a hand-written
// future), and the coroutine that drives such a poll function.
//
//   // inside a poll function:
//   Polled<void> timer(sleep.sleep(100ms));     // the deadline is fixed now
//   if (timer.poll(waker).is_ready()) ...       // started on the first poll
//
//   // from a coroutine:
//   Response r = co_await poll_fn<Response>(
//       [state = std::move(state)](const Waker& w) mutable { return state->poll(w); });
//
// A `Polled` starts its future on the executor of the coroutine that drives
// the poll (`poll_fn`, `next_data`), on a strand of its own, and wakes the
// latest waker it was polled with when the future completes. Polled outside
// such a coroutine it does not start and stays pending. Dropping it cancels
// the future; its result is then dropped.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "ozm_tolvek_async/handler.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_async/waiters.h"
#include "ozm_tolvek_types/body.h"

namespace ozm_tolvek_async {

using ozm_tolvek_types::Poll;
using ozm_tolvek_types::Waker;

// Names the executor of the coroutine that is driving a poll on this
// thread, for the duration of one synchronous poll call.
class PollScope {
 public:
  explicit PollScope(const boost::asio::any_io_executor& ex) : previous_(current_) {
    current_ = &ex;
  }
  ~PollScope() { current_ = previous_; }
  PollScope(const PollScope&) = delete;
  PollScope& operator=(const PollScope&) = delete;
  static const boost::asio::any_io_executor* current() { return current_; }

 private:
  const boost::asio::any_io_executor* previous_;
  static thread_local const boost::asio::any_io_executor* current_;
};

namespace detail {

// A wake that comes before the wait is kept, so none is lost. Wakers hold
// the state weakly: a body may keep one longer than the read. One driving
// coroutine waits at a time, so one slot holds it; a read of many chunks
// keeps one of these for all of them.
class PollNotify final : public ozm_tolvek_types::WakeTarget,
                         public std::enable_shared_from_this<PollNotify> {
 public:
  static std::shared_ptr<PollNotify> make() { return std::make_shared<PollNotify>(); }
  Waker waker(const std::shared_ptr<PollNotify>& self) const;
  void reset() {
    std::lock_guard lock(mutex_);
    notified_ = false;
  }
  // False when the waiting operation was cancelled.
  Future<bool> wait();

 private:
  void wake() override;
  void park(Handler<bool> h, std::unique_lock<std::mutex>& lock);
  void cancel(std::uint64_t id);

  std::mutex mutex_;
  bool notified_ = false;
  Handler<bool> parked_;
  std::uint64_t parked_id_ = 0;
};

}  // namespace detail

template <typename T>
class Polled {
 public:
  using Output = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit Polled(Future<T> f) : future_(std::move(f)), s_(std::make_shared<State>()) {}
  Polled(Polled&&) noexcept = default;
  Polled& operator=(Polled&& o) noexcept {
    if (this != &o) {
      cancel();
      future_ = std::move(o.future_);
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Polled() { cancel(); }

  // Ready once, with the future's result.
  Poll<Output> poll(const Waker& w) {
    bool start = false;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->value) return Poll<Output>::ready(*std::exchange(s_->value, std::nullopt));
      s_->waker = w;
      if (future_ && PollScope::current()) start = true;
    }
    if (start) spawn(*PollScope::current());
    return Poll<Output>::pending();
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<Output> value;
    Waker waker;
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
    boost::asio::cancellation_signal signal;
  };

  static Future<void> run(Future<T> f, std::shared_ptr<State> s) {
    std::optional<Output> v;
    if constexpr (std::is_void_v<T>) {
      co_await std::move(f);
      v.emplace();
    } else {
      v.emplace(co_await std::move(f));
    }
    Waker w;
    {
      std::lock_guard lock(s->mutex);
      s->value = std::move(v);
      w = s->waker;
    }
    w.wake();
  }

  void spawn(const boost::asio::any_io_executor& ex) {
    s_->strand.emplace(boost::asio::make_strand(ex));
    boost::asio::co_spawn(
        *s_->strand, run(std::move(*future_), s_),
        boost::asio::bind_cancellation_slot(
            s_->signal.slot(), [](std::exception_ptr e) { rethrow_unless_aborted(e); }));
    future_.reset();
  }

  static void rethrow_unless_aborted(const std::exception_ptr& e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& s) {
      if (s.code() != boost::asio::error::operation_aborted) throw;
    }
  }

  // The signal belongs to the strand the future runs on.
  void cancel() {
    if (!s_ || !s_->strand) return;
    boost::asio::post(*s_->strand,
                      [s = s_] { s->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  std::optional<Future<T>> future_;
  std::shared_ptr<State> s_;
};

// Polls `f` (a callable taking a `const Waker&` and returning Poll<T>) until
// it is ready, waiting for its waker in between. Cancelling the awaiting
// operation ends it with the abort exception.
template <typename T, typename F>
Future<T> poll_fn(F f) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto n = detail::PollNotify::make();
  Waker waker = n->waker(n);
  for (;;) {
    n->reset();
    std::optional<T> out;
    {
      PollScope scope(ex);
      auto p = f(waker);
      if (p.is_ready()) out.emplace(p.take());
    }
    if (out) co_return std::move(*out);
    auto waiting = n->wait();
    if (!co_await std::move(waiting))
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace ozm_tolvek_async
