// Fork generation. A page marked wipe-on-fork reads as zeros in a child, so
// the first look after a fork sees it and moves the generation on; where the
// kernel refuses the mark, an at-fork handler moves it instead. Either way a
// child never draws from the generator state it copied from its parent.

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fipsmodule/rand/internal.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// Page word: 0 = a fork happened, 1 = moving the generation on, 2 = current.
enum : uint64_t { kForked = 0, kMoving = 1, kCurrent = 2 };

uint64_t *g_page = nullptr;
uint64_t g_generation = 1;
CryptoOnce g_once = CRYPTO_ONCE_INIT;

void on_fork_child(void) {
  __atomic_add_fetch(&g_generation, 1, __ATOMIC_ACQ_REL);
}

void init_fork_detection(void) {
  long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) page_size = 4096;
  void *page = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#if defined(MADV_WIPEONFORK)
  if (page != MAP_FAILED && madvise(page, static_cast<size_t>(page_size), MADV_WIPEONFORK) == 0) {
    g_page = static_cast<uint64_t *>(page);
    __atomic_store_n(g_page, uint64_t{kCurrent}, __ATOMIC_RELEASE);
    return;
  }
#endif
  if (page != MAP_FAILED) munmap(page, static_cast<size_t>(page_size));
  if (pthread_atfork(nullptr, nullptr, on_fork_child) != 0) abort();
}

}  // namespace

uint64_t rand_fork_generation(void) {
  thread_run_once(&g_once, init_fork_detection);
  if (g_page != nullptr) {
    uint64_t expected = kForked;
    if (__atomic_compare_exchange_n(g_page, &expected, uint64_t{kMoving}, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      __atomic_add_fetch(&g_generation, 1, __ATOMIC_ACQ_REL);
      __atomic_store_n(g_page, uint64_t{kCurrent}, __ATOMIC_RELEASE);
    } else {
      // Another thread of the child is moving it on: wait for the new value.
      while (__atomic_load_n(g_page, __ATOMIC_ACQUIRE) != kCurrent) sched_yield();
    }
  }
  return __atomic_load_n(&g_generation, __ATOMIC_ACQUIRE);
}

}  // namespace ozm_lc
