#include "ozm_tolvek_types/type_erased.h"

#include <array>
#include <bit>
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

constexpr std::array<std::size_t, 8> kSizes = {32, 64, 128, 256, 512, 1024, 2048, 4096};
// Blocks kept per class: many of the small ones an operation makes by the
// handful, one of the large ones a build makes once (such as a chain's
// sources), so a thread holds little memory for them.
constexpr std::array<std::uint8_t, kSizes.size()> kKeptPerClass = {8, 8, 8, 8, 2, 2, 1, 1};
constexpr std::size_t kKept = 8;  // the most any class keeps
static_assert([] {
  for (auto k : kKeptPerClass)
    if (k > kKept) return false;
  return true;
}());

// The class of blocks that holds `size` bytes, or kSizes.size() for none:
// the sizes are the powers of two from 32, so the bit width finds it at once.
constexpr std::size_t size_class(std::size_t size) {
  if (size <= kSizes[0]) return 0;
  const std::size_t c = std::bit_width(size - 1) - std::bit_width(kSizes[0] - 1);
  return c < kSizes.size() ? c : kSizes.size();
}
static_assert([] {
  for (std::size_t size = 0; size <= 2 * kSizes.back(); ++size) {
    std::size_t c = 0;
    while (c < kSizes.size() && size > kSizes[c]) ++c;
    if (size_class(size) != c) return false;
  }
  return true;
}());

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
    if (cache.count[c] < kKeptPerClass[c]) {
      cache.blocks[c][cache.count[c]++] = p;
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace ozm_tolvek_types::detail
