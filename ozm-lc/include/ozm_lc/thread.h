// Run-once, reader-writer locks, thread-local slots and reference counts.
//
//   static CryptoOnce once = CRYPTO_ONCE_INIT;
//   thread_run_once(&once, build_table);          // exactly once per process
//
//   static CRYPTO_STATIC_MUTEX lock = CRYPTO_STATIC_MUTEX_INIT;
//   static_mutex_lock_write(&lock); ...; static_mutex_unlock_write(&lock);
//
//   thread_local_set(THREAD_LOCAL_RAND, state, state_free);  // freed at thread end
//   thread_local_get(THREAD_LOCAL_RAND);
//
//   refcount_increment(&obj->references);
//   if (refcount_decrement_is_zero(&obj->references)) free_it(obj);
//
// Locks are plain reader-writer locks without recursion. A reference count
// that reaches 0xFFFFFFFF stays there and the object is never freed.
#ifndef OZM_LC_THREAD_H
#define OZM_LC_THREAD_H

#include <pthread.h>

#include "ozm_lc/base.h"

namespace ozm_lc {

typedef pthread_once_t CryptoOnce;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT

// A lock in static storage; CRYPTO_STATIC_MUTEX_INIT is its unlocked state.
struct CRYPTO_STATIC_MUTEX {
  pthread_rwlock_t lock;
};
#define CRYPTO_STATIC_MUTEX_INIT \
  { PTHREAD_RWLOCK_INITIALIZER }

// A lock embedded in a record; thread_lock_init before use.
struct CryptoMutex {
  pthread_rwlock_t lock;
};

typedef uint32_t CryptoRefcount;
#define CRYPTO_REFCOUNT_MAX 0xFFFFFFFFu

enum ThreadLocalSlot : int {
  THREAD_LOCAL_ERR = 0,
  THREAD_LOCAL_RAND = 1,
  THREAD_LOCAL_SLOT_2 = 2,
  THREAD_LOCAL_SLOT_3 = 3,
  THREAD_LOCAL_SLOT_4 = 4,
  NUM_THREAD_LOCAL_SLOTS = 5,
};
typedef void (*ThreadLocalDestructor)(void *);

// Aborts when the platform reports a failure.
void thread_run_once(CryptoOnce *once, void (*init)(void)) OZM_LC_SYMBOL(thread_run_once);

void thread_lock_init(CryptoMutex *lock) OZM_LC_SYMBOL(thread_lock_init);
void thread_lock_read(CryptoMutex *lock) OZM_LC_SYMBOL(thread_lock_read);
void thread_lock_write(CryptoMutex *lock) OZM_LC_SYMBOL(thread_lock_write);
void thread_unlock_read(CryptoMutex *lock) OZM_LC_SYMBOL(thread_unlock_read);
void thread_unlock_write(CryptoMutex *lock) OZM_LC_SYMBOL(thread_unlock_write);
void thread_lock_cleanup(CryptoMutex *lock) OZM_LC_SYMBOL(thread_lock_cleanup);

void static_mutex_lock_read(CRYPTO_STATIC_MUTEX *lock) OZM_LC_SYMBOL(static_mutex_lock_read);
void static_mutex_lock_write(CRYPTO_STATIC_MUTEX *lock) OZM_LC_SYMBOL(static_mutex_lock_write);
void static_mutex_unlock_read(CRYPTO_STATIC_MUTEX *lock) OZM_LC_SYMBOL(static_mutex_unlock_read);
void static_mutex_unlock_write(CRYPTO_STATIC_MUTEX *lock) OZM_LC_SYMBOL(static_mutex_unlock_write);
// 1 while someone holds |lock| exclusively; for assertions only.
int CRYPTO_STATIC_MUTEX_is_write_locked(CRYPTO_STATIC_MUTEX *lock)
    OZM_LC_SYMBOL(CRYPTO_STATIC_MUTEX_is_write_locked);

// The calling thread's value in |slot|, or null. Leaves errno as it was.
void *thread_local_get(ThreadLocalSlot slot) OZM_LC_SYMBOL(thread_local_get);
// 1 when stored (|destructor| then runs on |value| when the thread ends);
// 0 on failure, after running |destructor| on |value| at once.
int thread_local_set(ThreadLocalSlot slot, void *value, ThreadLocalDestructor destructor)
    OZM_LC_SYMBOL(thread_local_set);

void refcount_increment(CryptoRefcount *count) OZM_LC_SYMBOL(refcount_increment);
// 1 when the caller dropped the last reference. Aborts on a count of 0.
int refcount_decrement_is_zero(CryptoRefcount *count) OZM_LC_SYMBOL(refcount_decrement_is_zero);

}  // namespace ozm_lc

#endif  // OZM_LC_THREAD_H
