// Keeping the orchestrator's coroutine frames within Asio's per-thread cache
// of freed frames (1020 bytes): a larger frame costs a malloc and a free on
// every call and pushes a smaller frame out of the cache. GCC keeps every
// local of a coroutine, and every value a co_await yields, in its frame for
// the coroutine's whole life, whatever their scope.
//
//   struct Search : SpareBlock<Search> { ... };     // kept across the waits
//   auto s = std::make_unique<Search>();
//   if (pending.is_ready()) s->found.emplace(pending.take());
//   else co_await await_into(s->found, std::move(pending).future());
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>

namespace ozm_tolvek_runtime::client::orchestrator {

// Memory for an object a coroutine keeps across its waits, out of its frame.
// Each thread keeps the block of the last one it freed for the next: one
// call in flight per thread allocates nothing once warm.
template <typename T>
class SpareBlock {
 public:
  static void* operator new(std::size_t size) {
    if (size == sizeof(T))
      if (void* block = std::exchange(spare().block, nullptr)) return block;
    return ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) {
    if (size == sizeof(T) && !spare().block)
      spare().block = block;
    else
      ::operator delete(block);
  }

 private:
  struct Spare {
    void* block = nullptr;
    ~Spare() { ::operator delete(block); }
  };
  static Spare& spare() {
    thread_local Spare one;
    return one;
  }
};

// `work`'s value into `out`, awaited in a frame of its own, so the value
// does not stay in the caller's.
template <typename T>
boost::asio::awaitable<void> await_into(std::optional<T>& out, boost::asio::awaitable<T> work) {
  out.emplace(co_await std::move(work));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator
