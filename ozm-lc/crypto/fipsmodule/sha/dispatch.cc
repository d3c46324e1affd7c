// The one dispatch point per SHA block function. The tables keep the order of
// the capability tests; the first row whose test holds wins, on each call.

#include "fipsmodule/dispatch.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

int cpu_has_sha_ext_ssse3(void) {
  return cpu_cap_word2_bit29() && cpu_cap_word1_bit9();
}
int cpu_sha1_avx2_ok(void) {
  return cpu_has_avx2() && cpu_has_bmi2() && cpu_has_bmi1() && cpu_cap_word1_bit9();
}
int cpu_avx_ssse3_intel(void) {
  return cpu_has_avx() && cpu_cap_word1_bit9() && cpu_is_intel();
}
int cpu_avx_ssse3_intel_sha256(void) {
  return cpu_avx_ssse3_intel();
}
int cpu_avx_ssse3_intel_sha512(void) {
  return cpu_avx_ssse3_intel();
}
int cpu_has_ssse3_sha256(void) {
  return cpu_cap_word1_bit9();
}

namespace {

constexpr KernelRow<Sha32Kernel> kSha1Rows[] = {
    {cpu_has_sha_ext_ssse3, {"shaext", sha1_block_shaext}},
    {cpu_sha1_avx2_ok, {"avx2", sha1_block_avx2}},
    {cpu_avx_ssse3_intel, {"avx", sha1_block_avx}},
    {cpu_has_ssse3, {"ssse3", sha1_block_ssse3}},
    {kernel_always, {"generic", sha1_block_generic}},
};

constexpr KernelRow<Sha32Kernel> kSha256Rows[] = {
    {cpu_has_sha_ext, {"shaext", sha256_block_shaext}},
    {cpu_avx_ssse3_intel_sha256, {"avx", sha256_block_avx}},
    {cpu_has_ssse3_sha256, {"ssse3", sha256_block_ssse3}},
    {kernel_always, {"generic", sha256_block_generic}},
};

constexpr KernelRow<Sha64Kernel> kSha512Rows[] = {
    {cpu_avx_ssse3_intel_sha512, {"avx", sha512_block_avx}},
    {kernel_always, {"generic", sha512_block_generic}},
};

}  // namespace

// The choice is made again on every call, from the capability record as it
// is then: each walk is a few inline bit tests on the record's words (on a
// processor with the SHA extensions, one load and one test) before the call.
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
