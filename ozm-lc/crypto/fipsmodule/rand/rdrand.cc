// The processor's random-number instruction and the fill routine over it.
// The kernels hold no policy; rand_cpu_fill adds the retry budget.

#include <string.h>

#include "fipsmodule/rand/internal.h"

namespace ozm_lc {

namespace {

constexpr int kRetries = 10;

__attribute__((target("rdrnd"))) int draw(uint64_t *out) {
  uint64_t v;
  unsigned char ok;
  __asm__ volatile("rdrand %0; setc %1" : "=r"(v), "=qm"(ok) : : "cc");
  if (!rdrand_accept(ok, v)) return 0;
  *out = v;
  return 1;
}

}  // namespace

// Some processors report success with a stuck value of 0 or all ones.
int rdrand_accept(int carry, uint64_t value) {
  return carry != 0 && value != 0 && value != ~uint64_t{0};
}

int rdrand_8_bytes(uint8_t out[8]) {
  uint64_t v;
  if (!draw(&v)) return 0;
  memcpy(out, &v, 8);
  return 1;
}

int rdrand_multiple_of_8(uint8_t *out, size_t len) {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    uint64_t v;
    if (!draw(&v)) return 0;
    memcpy(out + i, &v, 8);
  }
  return 1;
}

int rand_cpu_fill_with(const RdrandKernels *kernels, uint8_t *out, size_t len) {
  size_t bulk = len - len % 8;
  int ok = 0;
  for (int i = 0; i < kRetries && !ok; i++) ok = kernels->multiple_of_8(out, bulk);
  if (!ok) return 0;
  size_t rem = len - bulk;
  if (rem == 0) return 1;
  uint8_t last[8];
  ok = 0;
  for (int i = 0; i < kRetries && !ok; i++) ok = kernels->draw8(last);
  if (!ok) return 0;
  memcpy(out + bulk, last, rem);
  return 1;
}

namespace {

const RdrandKernels kKernels = {rdrand_8_bytes, rdrand_multiple_of_8};
const RdrandKernels *g_kernels = &kKernels;

}  // namespace

void rand_set_cpu_kernels_for_testing(const RdrandKernels *kernels) {
  __atomic_store_n(&g_kernels, kernels != nullptr ? kernels : &kKernels, __ATOMIC_RELEASE);
}

int rand_cpu_fill(uint8_t *out, size_t len) {
  return rand_cpu_fill_with(__atomic_load_n(&g_kernels, __ATOMIC_ACQUIRE), out, len);
}

}  // namespace ozm_lc
