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

constexpr std::array<std::size_t, kBoxClasses> kSizes = {32, 64, 128, 256, 512, 1024, 2048, 4096};
// Blocks kept per class: many of the small ones an operation makes by the
// handful, one of the large ones a build makes once (such as a chain's
// sources), so a thread holds little memory for them.
constexpr std::array<std::uint8_t, kBoxClasses> kKeptPerClass = {8, 8, 8, 8, 2, 2, 1, 1};
constexpr std::size_t kKept = 8;  // the most any class keeps
static_assert([] {
  for (auto k : kKeptPerClass)
    if (k > kKept) return false;
  return true;
}());

static_assert([] {
  for (std::size_t size = 0; size <= 2 * kSizes.back(); ++size) {
    std::size_t c = 0;
    while (c < kSizes.size() && size > kSizes[c]) ++c;
    if (box_size_class(size) != c) return false;
  }
  return true;
}());

// Trivially destructible, so a use reads it without the check that would
// set up its release first: the first block kept sets that up instead.
struct Cache {
  enum class State : std::uint8_t { Fresh, Live, Gone };
  std::array<std::array<void*, kKept>, kBoxClasses> blocks;
  std::array<std::uint8_t, kBoxClasses> count;
  // Gone once the thread's release has run: boxes freed after it, by other
  // thread-local objects, go straight back to the heap. Its counts are then
  // zero, so the next blocks come from the heap as well.
  State state;
};
// In an executable the linker turns each access into a fixed offset from the
// thread pointer. The application's module, loaded with dlopen, cannot ask
// for a fixed slot (the loader keeps little static room for modules), so the
// model is left to the compiler and the linker.
constinit thread_local Cache t_cache{};

// The thread's kept blocks back to the heap when it ends.
struct Release {
  ~Release() {
    Cache& cache = t_cache;
    for (std::size_t c = 0; c < kBoxClasses; ++c)
      for (std::size_t i = 0; i < cache.count[c]; ++i) ::operator delete(cache.blocks[c][i]);
    cache.count = {};
    cache.state = Cache::State::Gone;
  }
  bool set = false;  // written once, to make the thread set the release up
};
thread_local Release t_release;

// Out of line, and left by a tail call: a thread comes here once before its
// release is set up, after it has run, and with a class full.
[[gnu::noinline]] void deallocate_slow(void* p, std::size_t c) noexcept {
  Cache& cache = t_cache;
  if (cache.state == Cache::State::Fresh) {
    t_release.set = true;
    cache.state = Cache::State::Live;
  }
  if (cache.state == Cache::State::Live && cache.count[c] < kKeptPerClass[c]) {
    cache.blocks[c][cache.count[c]++] = p;
    return;
  }
  ::operator delete(p);
}

}  // namespace

void* box_allocate_in_class(std::size_t c, std::size_t size) {
  if (!kRecycle || c == kBoxClasses) return ::operator new(size);
  Cache& cache = t_cache;
  if (cache.count[c] > 0) return cache.blocks[c][--cache.count[c]];
  // A block of the whole class, so that any thread may keep it for any size
  // of the class.
  return ::operator new(kSizes[c]);
}

void box_deallocate_in_class(void* p, std::size_t c) noexcept {
  if (kRecycle && c < kBoxClasses) {
    Cache& cache = t_cache;
    const std::uint8_t n = cache.count[c];
    if (cache.state == Cache::State::Live && n < kKeptPerClass[c]) [[likely]] {
      cache.blocks[c][n] = p;
      cache.count[c] = n + 1;
      return;
    }
    return deallocate_slow(p, c);
  }
  ::operator delete(p);
}

}  // namespace ozm_tolvek_types::detail
