// The one dispatch point per SHA block function. The tables keep the order of
// the capability tests; the first row whose test holds wins, on each call.

#include <string.h>

#include "fipsmodule/dispatch.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

namespace {

// Each row's test reads the two capability words it needs in one 64-bit load
// (words i and i + 1 of the record are adjacent), so the winning row on any
// processor costs one load and one compare.
inline uint64_t caps_pair(int i) {
  uint64_t w;
  memcpy(&w, &g_cpu_capabilities.words[i], sizeof(w));
  return w;
}
inline bool caps_all(int i, uint64_t mask) {
  return (caps_pair(i) & mask) == mask;
}
constexpr uint64_t kLow(int bit) {
  return uint64_t{1} << bit;
}
constexpr uint64_t kHigh(int bit) {
  return uint64_t{1} << (32 + bit);
}
// Word 1: SSSE3 bit 9, AVX bit 28; word 2: BMI1 bit 3, AVX2 bit 5, BMI2 bit
// 8, SHA bit 29; word 0 bit 30: Intel.
constexpr uint64_t kSsse3 = kLow(9);
inline int sha_ext_ssse3() {
  return caps_all(1, kSsse3 | kHigh(29));
}
inline int sha1_avx2_ok() {
  return caps_all(1, kSsse3 | kHigh(3) | kHigh(5) | kHigh(8));
}
inline int avx_ssse3_intel() {
  return caps_all(0, kLow(30) | kHigh(9) | kHigh(28));
}
inline int sha_ext() {
  return caps_all(1, kHigh(29));
}
inline int ssse3() {
  return caps_all(1, kSsse3);
}

}  // namespace

int cpu_has_sha_ext_ssse3(void) {
  return sha_ext_ssse3();
}
int cpu_sha1_avx2_ok(void) {
  return sha1_avx2_ok();
}
int cpu_avx_ssse3_intel(void) {
  return avx_ssse3_intel();
}
int cpu_avx_ssse3_intel_sha256(void) {
  return avx_ssse3_intel();
}
int cpu_avx_ssse3_intel_sha512(void) {
  return avx_ssse3_intel();
}
int cpu_has_ssse3_sha256(void) {
  return ssse3();
}

namespace {

constexpr KernelRow<Sha32Kernel> kSha1Rows[] = {
    {sha_ext_ssse3, {"shaext", sha1_block_shaext}},   {sha1_avx2_ok, {"avx2", sha1_block_avx2}},
    {avx_ssse3_intel, {"avx", sha1_block_avx}},       {ssse3, {"ssse3", sha1_block_ssse3}},
    {kernel_always, {"generic", sha1_block_generic}},
};

constexpr KernelRow<Sha32Kernel> kSha256Rows[] = {
    {sha_ext, {"shaext", sha256_block_shaext}},
    {avx_ssse3_intel, {"avx", sha256_block_avx}},
    {ssse3, {"ssse3", sha256_block_ssse3}},
    {kernel_always, {"generic", sha256_block_generic}},
};

constexpr KernelRow<Sha64Kernel> kSha512Rows[] = {
    {avx_ssse3_intel, {"avx", sha512_block_avx}},
    {kernel_always, {"generic", sha512_block_generic}},
};

}  // namespace

// The choice is made again on every call, from the capability record as it
// is then: each walk is a few inline bit tests before the call, and the row
// that wins costs one load.
Sha32Kernel sha1_block_impl(void) {
  return kernel_pick_now<Sha32Kernel, kSha1Rows>();
}
Sha32Kernel sha256_block_impl(void) {
  return kernel_pick_now<Sha32Kernel, kSha256Rows>();
}
Sha64Kernel sha512_block_impl(void) {
  return kernel_pick_now<Sha64Kernel, kSha512Rows>();
}

void sha1_block(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  kernel_pick_now<Sha32Kernel, kSha1Rows>().func(state, data, num_blocks);
}
void sha256_block(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  kernel_pick_now<Sha32Kernel, kSha256Rows>().func(state, data, num_blocks);
}
void sha512_block(uint64_t *state, const uint8_t *data, size_t num_blocks) {
  kernel_pick_now<Sha64Kernel, kSha512Rows>().func(state, data, num_blocks);
}

}  // namespace ozm_lc
