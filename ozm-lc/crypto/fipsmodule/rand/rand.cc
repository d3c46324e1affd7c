// The per-thread generator and the public fill functions.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/rand/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/crypto.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/os_entropy.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// Random bytes come from a CTR-DRBG kept per thread, which is created and seeded the first time
// the thread asks for output. rand_fill_bytes and its variants funnel into rand_bytes_thread_drbg,
// which samples the fork, snapshot and ube generations, reseeds when one differs from the value
// stored beside the generator, and then produces output in bounded chunks. Seeds go through a
// replaceable source, while the additional input of a request comes from the processor, the
// operating system or zeros. A generator failure aborts the process instead of being reported to
// the caller.
constexpr size_t kAdditionalLen = 32;

// Null selects the operating system. The hook is process-wide and affects seeds only: the
// additional input of a request does not pass through it.
void (*g_seed_source)(uint8_t *, size_t) = nullptr;

void seed_source(uint8_t *out, size_t len) {
  void (*source)(uint8_t *, size_t) = __atomic_load_n(&g_seed_source, __ATOMIC_ACQUIRE);
  if (source != nullptr) {
    source(out, len);
  } else {
    rand_os_entropy_wrap(out, len);
  }
}

// Runs straight after a seed goes in, so the call count and the three generations describe the
// current seed.
void record_generations(RandThreadState *state, uint64_t fork_gen, uint32_t snapshot_gen,
                        uint32_t ube_gen) {
  state->calls = 0;
  state->fork_generation = fork_gen;
  state->snapshot_generation = snapshot_gen;
  state->ube_generation = ube_gen;
}

}  // namespace

void rand_set_seed_source_for_testing(void (*source)(uint8_t *out, size_t len)) {
  __atomic_store_n(&g_seed_source, source, __ATOMIC_RELEASE);
}

const RandThreadState *rand_thread_state_for_testing(void) {
  return static_cast<const RandThreadState *>(thread_local_get(THREAD_LOCAL_RAND));
}

// Registered with thread_local_set as the destructor. The state comes from calloc, hence plain
// free, and it is zeroed first because it holds the generator's secret state.
void rand_thread_state_free(void *state) {
  if (state == nullptr) return;
  mem_secure_zero(state, sizeof(RandThreadState));
  free(state);
}

void rand_seed_from_os(void *state, uint8_t seed[CTR_DRBG_ENTROPY_LEN], uint32_t *out_flag) {
  (void)state;
  seed_source(seed, CTR_DRBG_ENTROPY_LEN);
  *out_flag = 0;
}

int rand_os_entropy_if_available(uint8_t *out, size_t len) {
  rand_os_entropy(out, len);
  return 1;
}

void rand_os_entropy_small(uint8_t *out, size_t len) {
  if (len > 256) abort();
  rand_os_entropy(out, len);
}

int rand_cpu_generator_ok(void) {
  return cpu_has_rdrand();
}

int rand_cpu_generator_fast(void) {
  return cpu_has_rdrand() && cpu_is_intel();
}

int rand_ube_generation(uint32_t *out) {
  *out = 0;
  return 1;
}

const char *snapsafe_device_path(void) {
  return "/dev/sysgenid";
}

void rand_bytes_thread_drbg(uint8_t *out, size_t len, const uint8_t additional[32]) {
  if (len == 0) return;
  // Sampled before any seed is drawn. If the process forks between this point and the seeding, the
  // older number is recorded and the next call reseeds.
  uint64_t fork_gen = rand_fork_generation();
  uint32_t snapshot_gen = rand_snapshot_generation();
  uint32_t ube_gen = 0;
  int ube_available = rand_ube_generation(&ube_gen);

  uint8_t extra[kAdditionalLen];
  // A successful fill leaves extra ready, so the branch is empty. If the fast path fails, the
  // later branches choose again from the start and overwrite whatever it wrote.
  if (rand_cpu_generator_fast() && rand_cpu_fill(extra, sizeof(extra))) {
  } else if ((ube_available && fork_gen != 0) || snapshot_gen != 0) {
    memset(extra, 0, sizeof(extra));
  } else if (!rand_cpu_generator_ok()) {
    rand_os_entropy(extra, sizeof(extra));
  } else if (!rand_os_entropy_if_available(extra, sizeof(extra)) &&
             !rand_cpu_fill(extra, sizeof(extra))) {
    rand_os_entropy(extra, sizeof(extra));
  }
  // XOR keeps both contributions. With the zero block passed by rand_fill_bytes, extra stays as
  // chosen above.
  for (size_t i = 0; i < kAdditionalLen; i++) extra[i] ^= additional[i];

  RandThreadState stack_state;
  int on_stack = 0;
  RandThreadState *state = static_cast<RandThreadState *>(thread_local_get(THREAD_LOCAL_RAND));
  if (state == nullptr) {
    state = static_cast<RandThreadState *>(calloc(1, sizeof(RandThreadState)));
    if (state == nullptr || !thread_local_set(THREAD_LOCAL_RAND, state, rand_thread_state_free)) {
      // Not an error: this call runs on a state of its own.
      state = &stack_state;
      on_stack = 1;
    }
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    uint8_t personalization[CTR_DRBG_ENTROPY_LEN] = {0};
    uint32_t flag;
    rand_seed_from_os(state, seed, &flag);
    if (!ctr_drbg_instantiate(&state->drbg, seed, personalization, 0)) abort();
    record_generations(state, fork_gen, snapshot_gen, ube_gen);
    mem_secure_zero(seed, sizeof(seed));
    mem_secure_zero(personalization, sizeof(personalization));
  }

  // A state instantiated just above has matching generations and a zero count, so it is not seeded
  // twice.
  if (state->calls >= RAND_RESEED_INTERVAL || state->fork_generation != fork_gen ||
      state->snapshot_generation != snapshot_gen || state->ube_generation != ube_gen) {
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    uint32_t flag;
    rand_seed_from_os(state, seed, &flag);
    if (!ctr_drbg_reseed(&state->drbg, seed, nullptr, 0)) abort();
    record_generations(state, fork_gen, snapshot_gen, ube_gen);
    mem_secure_zero(seed, sizeof(seed));
  }

  int first = 1;
  while (len > 0) {
    size_t chunk = len < CTR_DRBG_MAX_GENERATE_LENGTH ? len : CTR_DRBG_MAX_GENERATE_LENGTH;
    // The additional input goes in with the first chunk only. Each chunk counts as a call, but the
    // interval is tested before the loop, so a long request finishes on one seed.
    if (!ctr_drbg_generate(&state->drbg, out, chunk, extra, first ? kAdditionalLen : 0)) abort();
    first = 0;
    state->calls++;
    out += chunk;
    len -= chunk;
  }

  if (on_stack) ctr_drbg_wipe(&state->drbg);
  mem_secure_zero(extra, sizeof(extra));

  uint32_t ube_after = 0;
  if (rand_ube_generation(&ube_after) && ube_after != state->ube_generation) abort();
}

int rand_fill_bytes(uint8_t *out, size_t len) {
  static const uint8_t kZero[kAdditionalLen] = {0};
  rand_bytes_thread_drbg(out, len, kZero);
  return 1;
}

int rand_fill_bytes_private(uint8_t *out, size_t len) {
  return rand_fill_bytes(out, len);
}

int rand_fill_bytes_pseudo(uint8_t *out, size_t len) {
  return rand_fill_bytes(out, len);
}

// The bytes are discarded; the point is the side effect of creating and seeding the calling
// thread's state. Other threads still seed on their own first request.
void crypto_entropy_warm_up(void) {
  noop_hook();
  uint8_t buf[10];
  if (rand_fill_bytes(buf, sizeof(buf)) != 1) abort();
  mem_secure_zero(buf, sizeof(buf));
}

}  // namespace ozm_lc
