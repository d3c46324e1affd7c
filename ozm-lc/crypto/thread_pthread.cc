// Run-once, locks, thread-local slots and reference counts on POSIX threads.
#include <errno.h>
#include <stdlib.h>

#include "internal.h"

namespace ozm_lc {

// Wraps POSIX threads for one-time initialisation, read-write locks, per-thread slots and atomic
// reference counts. Failing to initialise, take or release a lock aborts the process, so callers
// have no error to check. Each thread keeps its slot values in one array hung on a single key made
// on first use, while the destructors sit in a process-wide table with its own lock and run when a
// thread ends.
void thread_run_once(CryptoOnce *once, void (*init)(void)) {
  if (pthread_once(once, init) != 0) abort();
}

void thread_lock_init(CryptoMutex *lock) {
  if (pthread_rwlock_init(&lock->lock, nullptr) != 0) abort();
}
void thread_lock_read(CryptoMutex *lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) abort();
}
void thread_lock_write(CryptoMutex *lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) abort();
}
void thread_unlock_read(CryptoMutex *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}
void thread_unlock_write(CryptoMutex *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}
void thread_lock_cleanup(CryptoMutex *lock) {
  pthread_rwlock_destroy(&lock->lock);
}

void static_mutex_lock_read(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_rdlock(&lock->lock) != 0) abort();
}
void static_mutex_lock_write(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_wrlock(&lock->lock) != 0) abort();
}
void static_mutex_unlock_read(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}
void static_mutex_unlock_write(CRYPTO_STATIC_MUTEX *lock) {
  if (pthread_rwlock_unlock(&lock->lock) != 0) abort();
}

// Probes by trying for a read lock, which fails while a writer holds it; other failures count as
// locked too. The answer can be out of date as soon as it is returned.
int CRYPTO_STATIC_MUTEX_is_write_locked(CRYPTO_STATIC_MUTEX *lock) {
  assert(lock != NULL);
  if (pthread_rwlock_tryrdlock(&lock->lock) != 0) return 1;
  pthread_rwlock_unlock(&lock->lock);
  return 0;
}

namespace {

CryptoOnce g_key_once = CRYPTO_ONCE_INIT;
pthread_key_t g_key;
// Written only inside the once routine, so it can be read without a lock after thread_run_once.
int g_key_failed = 0;

CRYPTO_STATIC_MUTEX g_destructors_lock = CRYPTO_STATIC_MUTEX_INIT;
ThreadLocalDestructor g_destructors[NUM_THREAD_LOCAL_SLOTS];

// Runs when a thread that stored anything ends: the slot destructors in slot
// order (null values included), then the array. The main thread's slots are
// left to process exit.
void thread_detach_cleanup(void *arg) {
  void **slots = static_cast<void **>(arg);
  // The table is copied so that destructors run with the lock released. One that called
  // thread_local_set would otherwise wait for a lock its own thread holds.
  ThreadLocalDestructor destructors[NUM_THREAD_LOCAL_SLOTS];
  static_mutex_lock_write(&g_destructors_lock);
  for (int i = 0; i < NUM_THREAD_LOCAL_SLOTS; i++) destructors[i] = g_destructors[i];
  static_mutex_unlock_write(&g_destructors_lock);
  for (int i = 0; i < NUM_THREAD_LOCAL_SLOTS; i++) {
    if (destructors[i] != nullptr) destructors[i](slots[i]);
  }
  free(slots);
}

void thread_local_index_init(void) {
  if (pthread_key_create(&g_key, thread_detach_cleanup) != 0) g_key_failed = 1;
}

void **thread_local_array(void) {
  // Puts errno back, so a lookup cannot disturb an error code the caller has yet to read.
  int saved = errno;
  void **slots = static_cast<void **>(pthread_getspecific(g_key));
  errno = saved;
  return slots;
}

}  // namespace

void *thread_local_get(ThreadLocalSlot slot) {
  thread_run_once(&g_key_once, thread_local_index_init);
  if (g_key_failed) return nullptr;
  void **slots = thread_local_array();
  return slots == nullptr ? nullptr : slots[slot];
}

// Takes over value even on failure: it is then passed to destructor before 0 is returned, so the
// caller must not use or free it afterwards.
int thread_local_set(ThreadLocalSlot slot, void *value, ThreadLocalDestructor destructor) {
  thread_run_once(&g_key_once, thread_local_index_init);
  if (g_key_failed) {
    destructor(value);
    return 0;
  }
  void **slots = thread_local_array();
  if (slots == nullptr) {
    slots = static_cast<void **>(calloc(NUM_THREAD_LOCAL_SLOTS, sizeof(void *)));
    if (slots == nullptr) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_key, slots) != 0) {
      free(slots);
      destructor(value);
      return 0;
    }
  }
  static_mutex_lock_write(&g_destructors_lock);
  // There is one destructor per slot for all threads and the latest call wins, so a slot should be
  // used with the same one everywhere.
  g_destructors[slot] = destructor;
  static_mutex_unlock_write(&g_destructors_lock);
  slots[slot] = value;
  return 1;
}

void refcount_increment(CryptoRefcount *count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_SEQ_CST);
  // A failed exchange loads the current count into expected, so each retry tests for the maximum
  // again. At the maximum the count stays put instead of wrapping to 0.
  while (expected != CRYPTO_REFCOUNT_MAX) {
    if (__atomic_compare_exchange_n(count, &expected, expected + 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return;
    }
  }
}

int refcount_decrement_is_zero(CryptoRefcount *count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_SEQ_CST);
  for (;;) {
    if (expected == 0) abort();  // already released: a use after free
    // A saturated count no longer tells how many holders there are, so it is never lowered and the
    // object is never reported as released.
    if (expected == CRYPTO_REFCOUNT_MAX) return 0;
    if (__atomic_compare_exchange_n(count, &expected, expected - 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      // expected still holds the count before the decrement, so 1 means this caller dropped the
      // last reference.
      return expected - 1 == 0;
    }
  }
}

}  // namespace ozm_lc
