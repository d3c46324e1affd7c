#include "platform/async_runtime.h"

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/dispatch.hpp>

namespace platform {
namespace detail {
namespace {
thread_local AsyncRuntime* current_runtime = nullptr;
}

bool on_any_worker_thread() {
  return current_runtime != nullptr;
}

AsyncRuntime& this_runtime() {
  return current_runtime ? *current_runtime : runtime();
}

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void WaitList::wake_all(std::unique_lock<std::mutex>& lock) {
  auto woken = std::move(parked_);
  parked_.clear();
  lock.unlock();
  for (auto& [id, h] : woken) complete(std::move(h), true);
}

void WaitList::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(parked_.begin(), parked_.end(), [&](auto& p) { return p.first == id; });
  if (it == parked_.end()) return;
  Handler h = std::move(it->second);
  parked_.erase(it);
  lock.unlock();
  complete(std::move(h), false);
}

void WaitList::complete(Handler h, bool woken) {
  // Never inline: a waker (a sender under some lock) must not run the waiter.
  boost::asio::post(fallback_, [h = std::move(h), woken, fb = fallback_]() mutable {
    auto ex = boost::asio::get_associated_executor(h, fb);
    boost::asio::dispatch(ex, [h = std::move(h), woken]() mutable { std::move(h)(woken); });
  });
}

void lend_thread(AsyncRuntime& rt, std::chrono::steady_clock::time_point until,
                 const std::function<bool()>& done) {
  if (rt.lending_.load()) rt.run_lent(until, done);
}

}  // namespace detail

namespace {
std::atomic<bool> runtime_made{false};
std::atomic<bool> runtime_lent{false};
}  // namespace

AsyncRuntime& runtime() {
  // Never destroyed: tasks may still run while the process exits.
  static AsyncRuntime* rt = [] {
    runtime_made.store(true);
    return new AsyncRuntime(0, 64,
                            runtime_lent.load() ? WorkerThreads::Lent : WorkerThreads::Started);
  }();
  return *rt;
}

bool defer_runtime_threads() {
  if (runtime_made.load()) return false;
  runtime_lent.store(true);
  return true;
}

thread_local AsyncRuntime::Worker* AsyncRuntime::current_worker = nullptr;

AsyncRuntime::AsyncRuntime(unsigned workers, unsigned max_blocking_threads, WorkerThreads threads)
    : second_with_second_task_(workers == 0), max_blocking_(std::max(1u, max_blocking_threads)) {
  const unsigned all = workers == 0 ? kDefaultWorkers : workers;
  workers_.reserve(all);
  for (unsigned i = 0; i < all; ++i) workers_.push_back(std::make_unique<Worker>());
  if (threads == WorkerThreads::Lent) {
    lending_.store(true, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(workers_mutex_);
    start_workers(second_with_second_task_ ? 1 : all);
  }
  // One blocking thread waits from the start, as the first worker does: the
  // first name lookup or file job wakes it rather than starting a thread
  // on the way (a lent runtime keeps none idle until its threads start).
  std::lock_guard lock(blocking_mutex_);
  start_blocking_thread(true);
}

void AsyncRuntime::start_thread(Worker& w) {
  w.thread = std::thread([this, w = &w] {
    detail::current_runtime = this;
    current_worker = w;
    w->io.run();
    current_worker = nullptr;
    detail::current_runtime = nullptr;
  });
}

void AsyncRuntime::start_workers(unsigned count) {
  for (unsigned i = started_.load(); i < count && !workers_stopped_; ++i) {
    Worker& w = *workers_[i];
    // Never two threads in one loop: a lent thread keeps it until it is done.
    if (i == 0 && lent_)
      first_deferred_ = true;
    else
      start_thread(w);
    // Published once the thread is there: placing reads it without the lock.
    started_.store(i + 1, std::memory_order_release);
  }
}

void AsyncRuntime::start_threads() {
  {
    std::lock_guard lock(workers_mutex_);
    if (!lending_.load()) return;
    // Both orders are total: a second task spawned meanwhile sees the
    // lending over, or is counted here.
    lending_.store(false);
    const bool all = !second_with_second_task_ || spawned_.load() >= 2;
    start_workers(all ? static_cast<unsigned>(workers_.size()) : 1);
  }
  // As in a runtime started at once; a lent thread's job under way keeps
  // its thread from now on.
  std::lock_guard lock(blocking_mutex_);
  if (blocking_live_ == 0) start_blocking_thread(true);
}

void AsyncRuntime::run_ready() {
  if (!detail::on_any_worker_thread())
    detail::lend_thread(*this, std::chrono::steady_clock::time_point::min(), [] { return true; });
}

void AsyncRuntime::run_lent(std::chrono::steady_clock::time_point until,
                            const std::function<bool()>& done) {
  {
    std::unique_lock lock(workers_mutex_);
    if (!lending_.load()) return;
    if (lent_) {
      if (until == std::chrono::steady_clock::time_point::min()) return;  // it runs meanwhile
      // A second thread waits at once: the threads take over. Its task
      // goes on meanwhile in the loop the first one runs.
      lock.unlock();
      start_threads();
      return;
    }
    lent_ = true;
  }
  Worker& w = *workers_[0];
  detail::current_runtime = this;
  current_worker = &w;
  if (until == std::chrono::steady_clock::time_point::min()) w.io.poll();
  while (!done() && !w.io.stopped()) {
    if (until == std::chrono::steady_clock::time_point::max())
      w.io.run_one();
    else if (std::chrono::steady_clock::now() >= until || w.io.run_one_until(until) == 0)
      break;
  }
  current_worker = nullptr;
  detail::current_runtime = nullptr;
  std::lock_guard lock(workers_mutex_);
  lent_ = false;
  if (first_deferred_ && !workers_stopped_) start_thread(w);
  first_deferred_ = false;
}

AsyncRuntime::Worker& AsyncRuntime::least_busy() {
  const unsigned n = started_.load(std::memory_order_acquire);
  // A tie keeps the task on the worker that spawns it, else the first.
  Worker* best = current_worker;
  if (!best || detail::current_runtime != this) best = workers_[0].get();
  for (unsigned i = 0; i < n; ++i) {
    Worker* w = workers_[i].get();
    if (w->running.load(std::memory_order_relaxed) < best->running.load(std::memory_order_relaxed))
      best = w;
  }
  return *best;
}

AsyncRuntime::Worker& AsyncRuntime::place() {
  // Only the second task counts: the rest find every worker there. A lent
  // runtime's threads start only with `start_threads`.
  if (spawned_.fetch_add(1) == 1 && !lending_.load()) {
    std::lock_guard lock(workers_mutex_);
    start_workers(static_cast<unsigned>(workers_.size()));
  }
  Worker& w = least_busy();
  w.running.fetch_add(1, std::memory_order_relaxed);
  return w;
}

boost::asio::any_io_executor AsyncRuntime::executor() {
  if (current_worker && detail::current_runtime == this) return current_worker->io.get_executor();
  return least_busy().io.get_executor();
}

unsigned AsyncRuntime::worker_count() const {
  return started_.load(std::memory_order_acquire);
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::lock_guard lock(workers_mutex_);
    workers_stopped_ = true;
  }
  for (auto& w : workers_) {
    w->work.reset();
    w->io.stop();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  {
    std::lock_guard lock(blocking_mutex_);
    stopping_ = true;
  }
  blocking_cv_.notify_all();
  for (auto& t : blocking_threads_) t.join();
}

void AsyncRuntime::post_blocking(std::function<void()> job) {
  std::lock_guard lock(blocking_mutex_);
  blocking_jobs_.push_back(std::move(job));
  // An idle thread counts as idle until it has woken and taken its job:
  // each job waiting needs one of its own, or it would wait behind another
  // job that blocks.
  if (blocking_jobs_.size() > blocking_idle_ && blocking_live_ < max_blocking_) {
    // Those that ended themselves are past their last use of the lock.
    for (auto id : blocking_ended_) {
      auto it = std::find_if(blocking_threads_.begin(), blocking_threads_.end(),
                             [id](const std::thread& t) { return t.get_id() == id; });
      if (it == blocking_threads_.end()) continue;
      it->join();
      blocking_threads_.erase(it);
    }
    blocking_ended_.clear();
    start_blocking_thread(false);
  } else {
    blocking_cv_.notify_one();
  }
}

void AsyncRuntime::start_blocking_thread(bool idle) {
  ++blocking_live_;
  // Counted idle at once, a thread started to wait takes the next job even
  // before it runs: that job starts no other.
  if (idle) ++blocking_idle_;
  blocking_threads_.emplace_back([this, idle] { blocking_thread(idle); });
}

void AsyncRuntime::blocking_thread(bool counted_idle) {
  std::unique_lock lock(blocking_mutex_);
  for (;; counted_idle = false) {
    // While lent, a thread ends with the jobs it finds: a command-line run
    // then exits with no thread asleep on another core, which its exit
    // would have to wake and wait for.
    if (!counted_idle && lending_.load() && blocking_jobs_.empty()) {
      --blocking_live_;
      blocking_ended_.push_back(std::this_thread::get_id());
      return;
    }
    if (!counted_idle) ++blocking_idle_;
    blocking_cv_.wait(lock, [&] { return stopping_ || !blocking_jobs_.empty(); });
    --blocking_idle_;
    if (blocking_jobs_.empty()) return;  // stopping
    auto job = std::move(blocking_jobs_.front());
    blocking_jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

std::chrono::nanoseconds next_aligned_wait(std::chrono::system_clock::time_point now,
                                           std::chrono::nanoseconds period) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto rem = since % period;
  if (rem < std::chrono::nanoseconds::zero()) rem += period;
  return period - rem;
}

Task<void> sleep_for(std::chrono::nanoseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

namespace {

class WallClock final : public ScheduleClock {
 public:
  time_point now() override { return std::chrono::system_clock::now(); }
  void wait_until(time_point at, const boost::asio::any_io_executor& ex, WaitHandler h) override {
    // The handler holds its timer; the timer's cancellation hook in the
    // slot stays valid until the schedule clears the slot after the wait.
    auto timer = std::make_shared<boost::asio::system_timer>(ex, at);
    timer->async_wait(boost::asio::consign(std::move(h), timer));
  }
};

}  // namespace

std::shared_ptr<ScheduleClock> wall_clock() {
  static const std::shared_ptr<ScheduleClock> clock = std::make_shared<WallClock>();
  return clock;
}

struct PeriodicHandle::State {
  explicit State(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  // Bound to the wait alone, so that `stop` never cancels a run; emitted and
  // cleared on the strand only.
  boost::asio::cancellation_signal stop_wait;
  std::atomic<bool> stopped{false};
};

PeriodicHandle::PeriodicHandle(std::shared_ptr<State> state, JoinHandle<void> loop)
    : state_(std::move(state)), loop_(std::move(loop)) {}

void PeriodicHandle::stop() {
  state_->stopped = true;
  boost::asio::dispatch(state_->strand,
                        [s = state_] { s->stop_wait.emit(boost::asio::cancellation_type::all); });
}

PeriodicHandle AsyncRuntime::every(std::chrono::nanoseconds period, std::function<Task<void>()> job,
                                   std::shared_ptr<ScheduleClock> clock) {
  Worker& home = place();
  auto state = std::make_shared<PeriodicHandle::State>(home.io.get_executor());
  auto loop = [state, period, job = std::move(job), clock = std::move(clock)]() -> Task<void> {
    // Raw pointers in the co_await temporaries (the rule in the header); the
    // lambda keeps both alive.
    ScheduleClock* c = clock.get();
    PeriodicHandle::State* st = state.get();
    while (!st->stopped) {
      auto now = c->now();
      ScheduleClock::time_point at =
          now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    next_aligned_wait(now, period));
      auto token = boost::asio::bind_cancellation_slot(
          st->stop_wait.slot(), boost::asio::as_tuple(boost::asio::use_awaitable));
      auto waiting = boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
          [c, st, at](ScheduleClock::WaitHandler h) {
            c->wait_until(at, st->strand, std::move(h));
          },
          token);
      co_await std::move(waiting);
      st->stop_wait.slot().clear();
      if (st->stopped) break;
      co_await job();
    }
  };
  auto done = std::make_shared<detail::TaskState<void>>(home.io.get_executor(), this);
  boost::asio::co_spawn(state->strand, std::move(loop), completion<void>(done, &home));
  return PeriodicHandle(state, JoinHandle<void>(done));
}

}  // namespace platform
