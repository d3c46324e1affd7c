#include "ozm_tolvek_types/type_erased.h"

#include <array>
#include <cstdint>
#include <new>

namespace ozm_tolvek_types::detail {

namespace {

// A sanitizer must see every block freed, or it cannot tell a stale pointer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

constexpr std::array<std::size_t, 4> kSizes = {32, 64, 128, 256};
constexpr std::size_t kKept = 8;

// The class of blocks that holds `size` bytes, or kSizes.size() for none.
constexpr std::size_t size_class(std::size_t size) {
  std::size_t c = 0;
  while (c < kSizes.size() && size > kSizes[c]) ++c;
  return c;
}

struct Cache {
  std::array<std::array<void*, kKept>, kSizes.size()> blocks{};
  std::array<std::uint8_t, kSizes.size()> count{};
  ~Cache() {
    for (std::size_t c = 0; c < kSizes.size(); ++c)
      for (std::size_t i = 0; i < count[c]; ++i) ::operator delete(blocks[c][i]);
    count = {};
    gone = true;
  }
  // Set once the thread's cache is destroyed: boxes freed after it, by
  // other thread-local objects, go straight back to the heap.
  static thread_local bool gone;
};
thread_local bool Cache::gone = false;
thread_local Cache t_cache;

}  // namespace

void* box_allocate(std::size_t size) {
  const std::size_t c = size_class(size);
  if (!kRecycle || c == kSizes.size()) return ::operator new(size);
  if (!Cache::gone) {
    Cache& cache = t_cache;
    if (cache.count[c] > 0) return cache.blocks[c][--cache.count[c]];
  }
  // A block of the whole class, so that any thread may keep it for any size
  // of the class.
  return ::operator new(kSizes[c]);
}

void box_deallocate(void* p, std::size_t size) noexcept {
  const std::size_t c = size_class(size);
  if (kRecycle && c < kSizes.size() && !Cache::gone) {
    Cache& cache = t_cache;
    if (cache.count[c] < kKept) {
      cache.blocks[c][cache.count[c]++] = p;
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace ozm_tolvek_types::detail
