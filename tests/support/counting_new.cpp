/*
 * Replaces the plain global operator new and delete with malloc and free plus bookkeeping in
 * process-wide atomics. Each delete passes through note_free before the memory goes back, because
 * a watched block's bytes must be read while it is still allocated. The same hooks feed a running
 * total of held bytes, but only while a HeldBytes object has switched that on.
 */
#include "counting_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<const void*> g_watched{nullptr};
std::atomic<const void*> g_last{nullptr};
unsigned long g_watched_size = 0;
std::atomic<int> g_watched_freed{0};
std::atomic<bool> g_holding{false};
std::atomic<long> g_held{0};
std::atomic<long> g_held_peak{0};

// Raises the peak without a lock: a failed exchange reloads `peak`, so the loop ends once this
// thread's value is stored or another's is at least as high.
void note_held(long delta) {
  const long now = g_held.fetch_add(delta, std::memory_order_relaxed) + delta;
  long peak = g_held_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_held_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void note_free(void* p) {
  if (!p) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  if (g_holding.load(std::memory_order_relaxed))
    note_held(-static_cast<long>(malloc_usable_size(p)));
  // This acquire pairs with the release in watch_free, making the plain g_watched_size visible
  // here.
  if (p != g_watched.load(std::memory_order_acquire)) return;
  const auto* bytes = static_cast<const unsigned char*>(p);
  bool zero = true;
  for (unsigned long i = 0; i < g_watched_size && zero; ++i) zero = bytes[i] == 0;
  g_watched_freed.store(zero ? 1 : 2, std::memory_order_relaxed);
  // Ends the watch at the first free, so a later block at the same address cannot overwrite the
  // result.
  g_watched.store(nullptr, std::memory_order_release);
}
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request must still yield a non-null pointer, which malloc(0) does not promise.
  if (void* p = std::malloc(n ? n : 1)) {
    g_last.store(p, std::memory_order_relaxed);
    if (g_holding.load(std::memory_order_relaxed))
      note_held(static_cast<long>(malloc_usable_size(p)));
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  note_free(p);
  std::free(p);
}

namespace testsupport {

long allocations() {
  return g_allocations.load(std::memory_order_relaxed);
}
long frees() {
  return g_frees.load(std::memory_order_relaxed);
}

void watch_free(const void* p, unsigned long n) {
  g_watched_size = n;
  g_watched_freed.store(0, std::memory_order_relaxed);
  g_watched.store(p, std::memory_order_release);
}
const void* last_allocation() {
  return g_last.load(std::memory_order_relaxed);
}
Freed watched_free() {
  switch (g_watched_freed.load(std::memory_order_relaxed)) {
    case 1:
      return Freed::Zeroed;
    case 2:
      return Freed::NotZeroed;
    default:
      return Freed::Not;
  }
}

HeldBytes::HeldBytes() {
  g_held.store(0, std::memory_order_relaxed);
  g_held_peak.store(0, std::memory_order_relaxed);
  g_holding.store(true, std::memory_order_seq_cst);
}
HeldBytes::~HeldBytes() {
  g_holding.store(false, std::memory_order_seq_cst);
}
long HeldBytes::peak() const {
  return g_held_peak.load(std::memory_order_relaxed);
}

}  // namespace testsupport
