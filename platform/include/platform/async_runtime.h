// The process's async runtime: worker threads that run coroutine tasks,
// timers and a wall-clock schedule, and a separate pool for blocking calls,
// so that a blocking call never holds a worker.
//
//   using namespace std::chrono_literals;
//   auto task = platform::runtime().spawn([]() -> platform::Task<int> {
//     co_await platform::sleep_for(100ms);
//     co_return 7;
//   });
//   std::expected<int, platform::TaskError> r = task.wait();   // plain thread
//   auto r2 = co_await task.join();                        // inside a task
//
//   auto job = [p] { return read_whole_file(p); };   // named: the rule below
//   auto bytes = co_await platform::run_blocking(std::move(job));
//   auto v = co_await platform::with_timeout(5s, client.send(req));   // TimedOut on expiry
//   auto check = platform::runtime().every(10s, []() -> platform::Task<void> { ... });
//                                            // fires at hh:mm:00, :10, :20 ...
//
//   auto ch = platform::Channel<Message>::make();   // unbounded, send never waits
//   ch->send(m);  ...  auto m = co_await ch->receive();
//
// `runtime()` is built on first use; a command-line start makes it of the
// calling-thread kind, the window program then a threaded one
// (RuntimeKind). Waiting from a plain thread (`wait`, `block_on`) is refused
// on a thread that runs a runtime's loop: it would hold the very thread the
// task needs.
//
// The one rule for coroutines under GCC 12, which destroys twice each member
// that an aggregate initialization built in a statement holding a `co_await`,
// when the member's destructor does something (a string, an optional or
// vector of one, a shared_ptr, a function). Such an initialization is
//   - `T{...}`, `T{.a = x}`, `T(...)` or `T{}` of an aggregate (a struct
//     without constructors, a std::array, a struct with aggregate bases),
//     or a bare `{...}` given for an aggregate parameter, an `= {}`
//     default argument included;
//   - a lambda whose by-value captures are such members (`[s]`,
//     `[p = std::move(p)]`, `[shared]`);
// wherever it sits in the statement: an argument of the awaited call, another
// operand, the object of a member call, or the variable or `co_return` value
// that the statement builds around the `co_await`. Build such an object in a
// statement of its own and hand over its name, as `job` above.
// Safe in place: temporaries of classes with constructors (`std::string(x)`,
// std::optional, std::pair, the task a call returns), aggregates a function
// returns, copies of named objects, references, and aggregates or captures
// whose members are all trivially destructible (pointers, numbers,
// string_view). A braced list for a std::initializer_list parameter inside a
// `co_await` expression does not compile under GCC 12 at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace platform {

template <typename T>
using Task = boost::asio::awaitable<T>;

// A task that ended by an exception, was cancelled, or a wait that the
// runtime refused.
struct TaskError {
  std::string text;
  const std::string& message() const { return text; }
};

struct TimedOut {
  std::string message() const { return "timed out"; }
};

class AsyncRuntime;
// The process's runtime: threaded unless `use_calling_thread_runtime` came
// first. Made on first use; never destroyed, nor is a runtime it replaced,
// so a reference it gave stays valid memory (see `use_threaded_runtime` for
// what a replaced one still does). Ask it anew for each piece of work.
AsyncRuntime& runtime();
// Makes `runtime()` of the calling-thread kind: a command-line start, which
// keeps no thread. Call before anything uses it; false (nothing changed)
// once it is made.
bool use_calling_thread_runtime();
// From here on `runtime()` is a threaded one. A calling-thread runtime it
// replaces is retired, not destroyed: a blocking job still running there (a
// name lookup its waiter gave up on) ends on its own thread, its handle
// still answering, and nothing waits for it. A task still under way there
// stops the process: a task is never handed from one runtime to another,
// and none would run it. Nothing when `runtime()` is threaded already.
// What stays valid of a retired runtime: a reference to it, its executors
// and the handles it gave, as memory; a handle of a task that ended there,
// or of its blocking job once that ends, answers a wait or a join. It takes
// no new work: a task, `block_on`, a schedule, a blocking job or an
// executor asked of it stops the process, as a task under way at the switch
// does, since nothing runs its loop any more. An executor taken before the
// switch is beyond that check: keep none across it.
void use_threaded_runtime();

namespace detail {

// Handlers parked until `wake_all`; a parked handler whose cancellation slot
// fires is completed at once with `false`. Each is completed on the executor
// its waiter gave, never on one of the list's: the list outlives the runtime
// it was made on.
class WaitList : public std::enable_shared_from_this<WaitList> {
 public:
  using Handler = boost::asio::any_completion_handler<void(bool)>;

  // `ready` runs under the list's lock; true completes the handler at once.
  // `ex` is the waiting coroutine's.
  template <typename Ready>
  void park(Handler h, const boost::asio::any_io_executor& ex, std::unique_lock<std::mutex>& lock,
            Ready&& ready);
  void wake_all(std::unique_lock<std::mutex>& lock);
  std::mutex& mutex() { return mutex_; }

 private:
  struct Parked {
    std::uint64_t id;
    boost::asio::any_io_executor ex;
    Handler h;
  };
  void cancel(std::uint64_t id);
  static void complete(const boost::asio::any_io_executor& ex, Handler h, bool woken);

  std::mutex mutex_;
  // A list: any_completion_handler must never be move-assigned (Asio 1.26
  // recurses forever), and a list erases without moving its elements.
  std::list<Parked> parked_;
  std::uint64_t next_id_ = 0;
};

template <typename Ready>
void WaitList::park(Handler h, const boost::asio::any_io_executor& ex,
                    std::unique_lock<std::mutex>& lock, Ready&& ready) {
  if (ready()) {
    lock.unlock();
    complete(ex, std::move(h), true);
    return;
  }
  std::uint64_t id = next_id_++;
  auto slot = boost::asio::get_associated_cancellation_slot(h);
  if (slot.is_connected()) {
    std::weak_ptr<WaitList> weak = shared_from_this();
    slot.assign([weak, id](boost::asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel(id);
    });
  }
  parked_.emplace_back(id, ex, std::move(h));
  lock.unlock();
}

// On a calling-thread runtime: runs its loop on this plain thread until
// `done` or `until` (or waits while another thread runs it). Any other kind
// stops the process: its loop is its worker's.
void run_while_waiting(AsyncRuntime& rt, std::chrono::steady_clock::time_point until,
                       const std::function<bool()>& done);
// On a calling-thread runtime: something a plain thread may wait for ended.
void wake_waiters(AsyncRuntime& rt);

template <typename T>
struct TaskState {
  explicit TaskState(AsyncRuntime* rt) : waiters(std::make_shared<WaitList>()), runtime(rt) {}
  std::shared_ptr<WaitList> waiters;
  AsyncRuntime* runtime;  // whose loop a waiter runs: a calling-thread one, else none
  std::condition_variable cv;
  std::optional<std::expected<T, TaskError>> result;
  bool taken = false;

  // The caller holds the state. A thread woken while the lock was still held
  // would only block on it again, on a core of its own.
  void finish(std::expected<T, TaskError> r) {
    {
      std::unique_lock lock(waiters->mutex());
      result = std::move(r);
      waiters->wake_all(lock);
      cv.notify_all();
    }
    if (runtime != nullptr) wake_waiters(*runtime);
  }
  // Under the lock. Values are handed over once; `void` results any number of times.
  std::expected<T, TaskError> take() {
    if constexpr (std::is_void_v<T>) {
      return *result;
    } else {
      if (taken) return std::unexpected(TaskError{"the task's result was already taken"});
      taken = true;
      return std::move(*result);
    }
  }
};

std::string exception_text(std::exception_ptr e);
// True on a thread that runs a runtime's loop.
bool on_any_worker_thread();
// The runtime whose loop this thread runs, else `runtime()`.
AsyncRuntime& this_runtime();

}  // namespace detail

// The handle of a spawned task or blocking job. Dropping it detaches the task.
template <typename T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool finished() const {
    std::lock_guard lock(state_->waiters->mutex());
    return state_->result.has_value();
  }

  // Plain threads only: waits for the end of the task.
  std::expected<T, TaskError> wait() {
    if (detail::on_any_worker_thread())
      return std::unexpected(TaskError{"cannot wait for a task on a runtime worker thread"});
    run_loop(std::chrono::steady_clock::time_point::max());
    std::unique_lock lock(state_->waiters->mutex());
    state_->cv.wait(lock, [&] { return state_->result.has_value(); });
    return state_->take();
  }

  // Plain threads only: nullopt when the task is still running after `timeout`.
  template <typename Rep, typename Period>
  std::optional<std::expected<T, TaskError>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    if (detail::on_any_worker_thread())
      return std::expected<T, TaskError>(
          std::unexpected(TaskError{"cannot wait for a task on a runtime worker thread"}));
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    run_loop(until);
    std::unique_lock lock(state_->waiters->mutex());
    if (!state_->cv.wait_until(lock, until, [&] { return state_->result.has_value(); }))
      return std::nullopt;
    return state_->take();
  }

  // From a task: suspends until the end of the task; cancellable.
  Task<std::expected<T, TaskError>> join() {
    auto state = state_;
    boost::asio::any_io_executor here = co_await boost::asio::this_coro::executor;
    // Raw pointers in the co_await temporary (the rule above); `state` and
    // `here` keep what they point to alive.
    detail::TaskState<T>* st = state.get();
    const boost::asio::any_io_executor* ex = &here;
    bool woken =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
            [st, ex](detail::WaitList::Handler h) {
              std::unique_lock lock(st->waiters->mutex());
              st->waiters->park(std::move(h), *ex, lock, [&] { return st->result.has_value(); });
            },
            boost::asio::use_awaitable);
    if (!woken) co_return std::unexpected(TaskError{"cancelled"});
    std::unique_lock lock(state->waiters->mutex());
    co_return state->take();
  }

 private:
  void run_loop(std::chrono::steady_clock::time_point until) {
    if (state_->runtime == nullptr) return;
    auto done = [st = state_.get()] {
      std::lock_guard lock(st->waiters->mutex());
      return st->result.has_value();
    };
    // An ended task needs nothing of its runtime, which may be gone.
    if (done()) return;
    detail::run_while_waiting(*state_->runtime, until, done);
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Where a schedule reads the time and waits for it: `wall_clock()` in the
// program, a clock stepped by hand in tests.
class ScheduleClock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  virtual ~ScheduleClock() = default;
  virtual time_point now() = 0;
  // Completes `h` once the clock has reached `at`, or with operation_aborted
  // when `h`'s cancellation slot fires; `ex` serves any timer the wait needs.
  virtual void wait_until(time_point at, const boost::asio::any_io_executor& ex, WaitHandler h) = 0;
};

// The system clock, waited for with system timers.
std::shared_ptr<ScheduleClock> wall_clock();

// A schedule started by `AsyncRuntime::every`; it runs until `stop`.
class PeriodicHandle {
 public:
  struct State;
  PeriodicHandle(std::shared_ptr<State> state, JoinHandle<void> loop);
  // Ends the schedule; a run in progress finishes first. Idempotent.
  void stop();
  JoinHandle<void>& loop() { return loop_; }

 private:
  std::shared_ptr<State> state_;
  JoinHandle<void> loop_;
};

// From `now`, the wait until the next multiple of `period` since the Unix
// epoch, always strictly later: at :23.4 with 10 s it is 6.6 s, at :20.0 10 s.
std::chrono::nanoseconds next_aligned_wait(std::chrono::system_clock::time_point now,
                                           std::chrono::nanoseconds period);

// The workers of a threaded runtime. A desktop program has a few requests in
// flight at once, and each spends its time waiting for the network: two
// workers keep one free while the other runs, where one per core only adds
// threads.
inline constexpr unsigned kDefaultWorkers = 2;

// What runs a runtime's work.
//   Threaded: worker threads of its own, each with its event loop, and a
//     blocking pool that keeps a thread waiting for jobs. The window
//     program's.
//   CallingThread: one event loop and no thread of its own. Its tasks,
//     timers and detached tasks run only while a plain thread waits on the
//     runtime (`wait`, `wait_for`, `block_on`), on that thread; a blocking
//     job runs on a thread that ends when no job is left. `every` is
//     refused: nothing would run it. A command-line start's, which then
//     exits with no thread asleep on another core.
// On both kinds every wait returns as soon as what it waits for is done.
enum class RuntimeKind { Threaded, CallingThread };

// Each worker runs an event loop of its own, and a task stays on the worker
// it was spawned on, with everything it starts there (its sockets, timers
// and strands): a transfer's pieces go from the socket to their reader with
// no wake-up of another thread and no switch. A new task goes to the worker
// with the fewest tasks still running, so a busy worker does not hold up
// the next request. Work handed from one worker to another (a cancellation,
// a wake of a task parked elsewhere) is posted to the other's loop.
class AsyncRuntime {
 public:
  // 0 workers: kDefaultWorkers, whatever the machine's core count, of which
  // the second starts with the second task spawned. A calling-thread
  // runtime has one loop whatever `workers` says.
  explicit AsyncRuntime(unsigned workers = 0, unsigned max_blocking_threads = 64,
                        RuntimeKind kind = RuntimeKind::Threaded);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  RuntimeKind kind() const { return kind_; }
  // On a worker: its own loop's executor; elsewhere the one a task spawned
  // now would take.
  boost::asio::any_io_executor executor();
  // The worker threads started so far (none on the calling-thread kind).
  unsigned worker_count() const;

  template <typename T>
  JoinHandle<T> spawn(Task<T> task) {
    Worker& w = place("a task was spawned on");
    auto state = std::make_shared<detail::TaskState<T>>(waited_loop());
    boost::asio::co_spawn(w.io, std::move(task), completion<T>(state, &w));
    return JoinHandle<T>(state);
  }
  // `f()` returns a Task; `f` itself is kept alive while the task runs, so a
  // coroutine lambda may use its captures.
  template <typename F>
  requires std::is_invocable_v<F>
  auto spawn(F&& f) {
    using T = typename std::invoke_result_t<F>::value_type;
    Worker& w = place("a task was spawned on");
    auto state = std::make_shared<detail::TaskState<T>>(waited_loop());
    boost::asio::co_spawn(w.io, std::forward<F>(f), completion<T>(state, &w));
    return JoinHandle<T>(state);
  }

  // Runs `f` on the blocking pool, which grows up to its limit and then queues.
  template <typename F>
  auto spawn_blocking(F f) {
    using R = std::invoke_result_t<F>;
    struct Job {
      std::optional<F> f;
      std::optional<std::expected<R, TaskError>> out;
    };
    auto state = std::make_shared<detail::TaskState<R>>(waited_loop());
    auto job = std::make_shared<Job>();
    job->f.emplace(std::move(f));
    auto work = [job] {
      try {
        if constexpr (std::is_void_v<R>) {
          (*job->f)();
          job->out.emplace();
        } else {
          job->out.emplace((*job->f)());
        }
      } catch (...) {
        job->out.emplace(std::unexpect,
                         TaskError{detail::exception_text(std::current_exception())});
      }
      // The job and what it owns end before the answer goes out: the task
      // that awaits it finds them gone.
      job->f.reset();
    };
    auto answer = [job, state] { state->finish(std::move(*job->out)); };
    post_blocking(std::move(work), std::move(answer));
    return JoinHandle<R>(state);
  }

  // Plain threads only: runs the task and waits for it.
  template <typename T>
  std::expected<T, TaskError> block_on(Task<T> task) {
    if (detail::on_any_worker_thread())
      return std::unexpected(TaskError{"cannot block on a task from a runtime worker thread"});
    return spawn(std::move(task)).wait();
  }

  // Runs `job` at every multiple of `period` of `clock`, one run at a time; a
  // firing time that passes during a run is skipped. Threaded kind only.
  PeriodicHandle every(std::chrono::nanoseconds period, std::function<Task<void>()> job,
                       std::shared_ptr<ScheduleClock> clock = wall_clock());

 private:
  // One event loop and its thread. The hint of one thread lets the loop
  // queue what it posts to itself without locking or waking anyone.
  struct Worker {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
    std::thread thread;
    std::atomic<unsigned> running{0};  // tasks spawned here and not yet ended
  };
  struct BlockingPool;

  template <typename T>
  static auto completion(std::shared_ptr<detail::TaskState<T>> state, Worker* w) {
    if constexpr (std::is_void_v<T>) {
      return [state, w](std::exception_ptr e) {
        w->running.fetch_sub(1, std::memory_order_relaxed);
        if (e)
          state->finish(std::unexpected(TaskError{detail::exception_text(e)}));
        else
          state->finish({});
      };
    } else {
      return [state, w](std::exception_ptr e, T value) {
        w->running.fetch_sub(1, std::memory_order_relaxed);
        if (e)
          state->finish(std::unexpected(TaskError{detail::exception_text(e)}));
        else
          state->finish(std::move(value));
      };
    }
  }
  friend void detail::run_while_waiting(AsyncRuntime& rt,
                                        std::chrono::steady_clock::time_point until,
                                        const std::function<bool()>& done);
  friend void detail::wake_waiters(AsyncRuntime& rt);
  friend void use_threaded_runtime();
  // What a task's waiter runs: this runtime on the calling-thread kind.
  AsyncRuntime* waited_loop() { return kind_ == RuntimeKind::CallingThread ? this : nullptr; }
  // `answer` runs after `work`, its thread already counted free for the
  // next job: a waiter's next job, posted once it has the answer, finds it.
  void post_blocking(std::function<void()> work, std::function<void()> answer = {});
  void start_thread(Worker& w);
  // The worker a new task goes to, counted as running there; starts the
  // workers still to come with the second task. `what` names the work in
  // the stop of a retired runtime.
  Worker& place(const char* what);
  // On a retired runtime: stops the process, saying "<what> the
  // command-line runtime".
  void refuse_if_retired(const char* what) const;
  Worker& least_busy();
  void start_workers(unsigned count);  // holds workers_mutex_
  // A task spawned here has not ended.
  bool tasks_under_way() const;
  static thread_local Worker* current_worker;  // this thread's, on a worker

  const RuntimeKind kind_;
  // Made whole at construction, so a worker is never moved; threads start
  // as `started_` says.
  std::vector<std::unique_ptr<Worker>> workers_;
  mutable std::mutex workers_mutex_;
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> spawned_{0};
  bool workers_stopped_ = false;
  const bool second_with_second_task_;

  // The calling-thread kind: one plain thread at a time runs the loop; the
  // others that wait are told when it is free or their work ended.
  std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  bool loop_taken_ = false;

  // Shared with the pool's threads, which are not joined: a thread's last
  // steps after it told the runtime it ended use only this.
  std::shared_ptr<BlockingPool> pool_;
};

// Inside a task: waits without holding the thread. Returns early when cancelled.
Task<void> sleep_for(std::chrono::nanoseconds d);

// Inside a task: runs `f` on the blocking pool of the task's runtime and
// resumes here.
template <typename F>
auto run_blocking(F f) -> Task<std::expected<std::invoke_result_t<F>, TaskError>> {
  co_return co_await detail::this_runtime().spawn_blocking(std::move(f)).join();
}

namespace detail {

template <typename T>
Task<std::optional<T>> in_optional(Task<T> task) {
  co_return co_await std::move(task);
}

// Awaits `task` run as a coroutine of its own on `ex`; the caller's
// cancellation goes there through a signal shared by everything that may
// still emit it (co_spawn's own forwarding holds a bare pointer into the
// caller's registration, which a cancellation still queued for `ex` would
// read after the caller moved on).
template <typename T>
Task<T> run_on(boost::asio::any_io_executor ex, Task<T> task) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (auto slot = state.slot(); slot.is_connected())
    slot.assign([signal, ex](asio::cancellation_type type) {
      asio::dispatch(ex, [signal, type] { signal->emit(type); });
    });
  auto running = asio::co_spawn(ex, in_optional(std::move(task)),
                                asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  auto r = co_await std::move(running);
  co_return std::move(*r);
}

// What a side gives in `first_of`'s variant; `void` gives std::monostate.
template <typename T>
using Side = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// In an optional: a spawned task's result must be default-constructible.
template <typename T>
Task<std::optional<Side<T>>> as_side(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

template <typename A, typename B>
Task<std::variant<Side<A>, Side<B>>> either_here(Task<A> a, Task<B> b) {
  namespace asio = boost::asio;
  using Out = std::variant<Side<A>, Side<B>>;
  auto ex = co_await asio::this_coro::executor;
  auto first = asio::co_spawn(ex, as_side(std::move(a)), asio::deferred);
  auto second = asio::co_spawn(ex, as_side(std::move(b)), asio::deferred);
  auto out = co_await asio::experimental::make_parallel_group(std::move(first), std::move(second))
                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // The first to end decides; the other ended by its cancellation.
  if (std::get<0>(out)[0] == 0) {
    if (auto& e = std::get<1>(out)) std::rethrow_exception(e);
    co_return Out(std::in_place_index<0>, std::move(*std::get<2>(out)));
  }
  if (auto& e = std::get<3>(out)) std::rethrow_exception(e);
  co_return Out(std::in_place_index<1>, std::move(*std::get<4>(out)));
}

}  // namespace detail

// The first of `a` and `b` to end (the other is cancelled and awaited) on a
// strand of its own, the one way this runtime runs a parallel group: the
// group registers its cancellation with its caller only after it has
// started both, so on several workers a branch ending at once could resume
// the caller, whose next operation would then lose (and free) its own
// registration. On the strand the branches' endings wait for the group.
template <typename A, typename B>
Task<std::variant<detail::Side<A>, detail::Side<B>>> first_of(Task<A> a, Task<B> b) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto racing =
      detail::run_on(boost::asio::make_strand(ex), detail::either_here(std::move(a), std::move(b)));
  co_return co_await std::move(racing);
}

// Races `op` against a timer; on expiry `op` is cancelled (it must honour
// cancellation, as everything of this runtime and the HTTP client does).
template <typename T>
Task<std::expected<T, TimedOut>> with_timeout(std::chrono::nanoseconds d, Task<T> op) {
  auto timer = [](std::chrono::nanoseconds d) -> Task<void> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);  // throws when cancelled: the op won
  };
  auto racing = first_of(std::move(op), timer(d));
  auto r = co_await std::move(racing);
  if (r.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, TimedOut>{};
  else
    co_return std::move(std::get<0>(r));
}

enum class ChannelError { Closed, Cancelled };
inline std::string to_string(ChannelError e) {
  return e == ChannelError::Closed ? "receiving on a closed channel" : "receive cancelled";
}

// Unbounded first-in first-out queue between threads and tasks: any number
// of senders, `send` never waits; receivers suspend in `receive`, and resume
// on their own executor. A channel belongs to no runtime: one made on the
// command-line runtime goes on working after `use_threaded_runtime`.
template <typename T>
class Channel : public std::enable_shared_from_this<Channel<T>> {
 public:
  static std::shared_ptr<Channel> make() { return std::shared_ptr<Channel>(new Channel()); }

  // False once the channel is closed ("sending on a closed channel").
  bool send(T value) {
    std::unique_lock lock(waiters_->mutex());
    if (closed_) return false;
    queue_.push_back(std::move(value));
    waiters_->wake_all(lock);
    return true;
  }
  // Queued items can still be received; then receivers get Closed.
  void close() {
    std::unique_lock lock(waiters_->mutex());
    closed_ = true;
    waiters_->wake_all(lock);
  }
  bool closed() const {
    std::lock_guard lock(waiters_->mutex());
    return closed_;
  }

  Task<std::expected<T, ChannelError>> receive() {
    auto self = this->shared_from_this();
    boost::asio::any_io_executor here = co_await boost::asio::this_coro::executor;
    for (;;) {
      {
        std::lock_guard lock(waiters_->mutex());
        if (!queue_.empty()) {
          T v = std::move(queue_.front());
          queue_.pop_front();
          co_return v;
        }
        if (closed_) co_return std::unexpected(ChannelError::Closed);
      }
      // Raw pointers: the coroutine rule above.
      Channel* ch = self.get();
      const boost::asio::any_io_executor* ex = &here;
      bool woken =
          co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
              [ch, ex](detail::WaitList::Handler h) {
                std::unique_lock lock(ch->waiters_->mutex());
                ch->waiters_->park(std::move(h), *ex, lock,
                                   [&] { return !ch->queue_.empty() || ch->closed_; });
              },
              boost::asio::use_awaitable);
      if (!woken) co_return std::unexpected(ChannelError::Cancelled);
    }
  }

 private:
  Channel() = default;
  std::shared_ptr<detail::WaitList> waiters_ = std::make_shared<detail::WaitList>();
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace platform
