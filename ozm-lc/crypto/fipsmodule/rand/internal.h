// The random generator's inner parts (not installed).
#ifndef OZM_LC_FIPSMODULE_RAND_INTERNAL_H
#define OZM_LC_FIPSMODULE_RAND_INTERNAL_H

#include "ozm_lc/rand.h"

namespace ozm_lc {

// The per-thread generator in thread-local slot 1.
struct RandThreadState {
  CtrDrbgState drbg;
  uint64_t fork_generation;
  uint32_t calls;  // generate calls since the last (re)seed
  uint32_t snapshot_generation;
  uint32_t ube_generation;
};

// Wipes and frees a state of the plain heap; the slot's destructor.
void rand_thread_state_free(void *state) OZM_LC_SYMBOL(rand_thread_state_free);

// 48 bytes from the operating system; |state| and |out_flag| are unused by
// the caller (the flag is set to 0).
void rand_seed_from_os(void *state, uint8_t seed[CTR_DRBG_ENTROPY_LEN], uint32_t *out_flag)
    OZM_LC_SYMBOL(rand_seed_from_os);
int rand_os_entropy_if_available(uint8_t *out, size_t len)
    OZM_LC_SYMBOL(rand_os_entropy_if_available);
int rand_cpu_generator_ok(void) OZM_LC_SYMBOL(rand_cpu_generator_ok);
int rand_cpu_generator_fast(void) OZM_LC_SYMBOL(rand_cpu_generator_fast);
// Writes 0 and answers 1: the event generation is available and never moves.
int rand_ube_generation(uint32_t *out) OZM_LC_SYMBOL(rand_ube_generation);
const char *snapsafe_device_path(void) OZM_LC_SYMBOL(snapsafe_device_path);

// The processor's random-number instruction. A draw counts only when the
// instruction reports success and the value is neither 0 nor all ones.
int rdrand_8_bytes(uint8_t out[8]) OZM_LC_SYMBOL(rdrand_8_bytes);
int rdrand_multiple_of_8(uint8_t *out, size_t len) OZM_LC_SYMBOL(rdrand_multiple_of_8);
int rdrand_accept(int carry, uint64_t value) OZM_LC_SYMBOL(rdrand_accept);

// rand_cpu_fill over given kernels, so tests can make them fail.
struct RdrandKernels {
  int (*draw8)(uint8_t out[8]);
  int (*multiple_of_8)(uint8_t *out, size_t len);
};
int rand_cpu_fill_with(const RdrandKernels *kernels, uint8_t *out, size_t len)
    OZM_LC_SYMBOL(rand_cpu_fill_with);
int rand_cpu_fill(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_cpu_fill);
// Tests only: rand_cpu_fill runs over |kernels| (null restores the real ones).
void rand_set_cpu_kernels_for_testing(const RdrandKernels *kernels)
    OZM_LC_SYMBOL(rand_set_cpu_kernels_for_testing);

// Tests only: every draw of the seed source goes through |source| (null
// restores the operating system), so a test can count and fix it.
void rand_set_seed_source_for_testing(void (*source)(uint8_t *out, size_t len))
    OZM_LC_SYMBOL(rand_set_seed_source_for_testing);
// Tests only: the calling thread's generator record, or null.
const RandThreadState *rand_thread_state_for_testing(void)
    OZM_LC_SYMBOL(rand_thread_state_for_testing);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_RAND_INTERNAL_H
