// Awaiting work that runs as a coroutine of its own on another executor
// (a strand, say), with the caller's cancellation forwarded to it there.
//
//   auto r = co_await run_on(strand, exchange(...));   // resumes here
//
//   auto r = co_await on_own_strand(a || b);   // a parallel group
//
// Spawning with `use_awaitable` alone forwards a cancellation through a bare
// pointer into the caller's registration: one still queued for `ex` when
// the work ends reads it after the caller has moved on. Here the forwarded
// signal is shared by everything that may still reach it.
//
// Every parallel group (`make_parallel_group`, `||`, `&&`) runs through
// `on_own_strand`: a group registers its cancellation with its caller only
// after it has started its branches, so a branch ending on another worker
// meanwhile could resume the caller, whose next operation would then lose
// (and free) its own registration. On a strand of the group's own the
// branches' endings wait until the group has started, and the registration
// lands in a caller of the group's own.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozm_tolvek_async/time.h"

namespace ozm_tolvek_async {

namespace detail {

// Results that cannot be default-made cross the executor in an optional.
template <typename T>
Future<std::optional<T>> in_optional(Future<T> work) {
  co_return co_await std::move(work);
}

// The io_context's executor under `ex`, whichever of its property
// variants, or a strand of one, `ex` holds.
template <std::uintptr_t... Bits>
std::optional<boost::asio::io_context::executor_type> io_executor_of(
    const boost::asio::any_io_executor& ex, std::integer_sequence<std::uintptr_t, Bits...>) {
  namespace asio = boost::asio;
  asio::io_context* io = nullptr;
  auto look = [&]<std::uintptr_t B>(std::integral_constant<std::uintptr_t, B>) {
    using E = asio::io_context::basic_executor_type<std::allocator<void>, B>;
    if (io) return;
    if (auto* e = ex.target<E>())
      io = &asio::query(*e, asio::execution::context);
    else if (auto* s = ex.target<asio::strand<E>>())
      io = &asio::query(s->get_inner_executor(), asio::execution::context);
  };
  (look(std::integral_constant<std::uintptr_t, Bits>{}), ...);
  if (!io) return std::nullopt;
  return io->get_executor();
}

}  // namespace detail

// A new strand over the io_context under `ex`, else over `ex` itself. A
// strand of the io_context's own executor fits inside `any_io_executor`, so
// copying it and the prefer and require of each operation allocate nothing;
// a strand over the type-erased executor lives on the heap, and every such
// prefer makes another.
inline boost::asio::any_io_executor make_compact_strand(const boost::asio::any_io_executor& ex) {
  if (auto io = detail::io_executor_of(ex, std::make_integer_sequence<std::uintptr_t, 8>{}))
    return boost::asio::make_strand(*io);
  return boost::asio::make_strand(ex);
}

template <typename T>
Future<T> run_on(boost::asio::any_io_executor ex, Future<T> work) {
  namespace asio = boost::asio;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (auto slot = state.slot(); slot.is_connected())
    slot.assign([signal, ex](asio::cancellation_type type) {
      asio::dispatch(ex, [signal, type] { signal->emit(type); });
    });
  auto slot = asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable);
  if constexpr (std::is_default_constructible_v<T>) {
    auto running = asio::co_spawn(ex, std::move(work), std::move(slot));
    co_return co_await std::move(running);
  } else {
    auto running = asio::co_spawn(ex, detail::in_optional(std::move(work)), std::move(slot));
    auto r = co_await std::move(running);
    co_return std::move(*r);
  }
}

template <typename T>
Future<T> on_own_strand(Future<T> work) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto running = run_on(make_compact_strand(ex), std::move(work));
  co_return co_await std::move(running);
}

}  // namespace ozm_tolvek_async
