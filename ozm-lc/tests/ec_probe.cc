// Run by the P-256 tests under a given OPENSSL_ia32cap: reports which bodies
// the kernels take, then checks the kernels and the P-256 multiplications
// against OpenSSL and exits 1 on the first mismatch.
//
// Output: "mulx=<0|1> avx2=<0|1> ok" (or "mismatch: <what>")

#include <stdio.h>

#include "ozm_lc/cpu.h"
#include "p256_check.h"

int main() {
  using namespace ozm_lc;
  const uint32_t *w = cpu_capabilities();
  printf("mulx=%d avx2=%d", cpu_has_bmi2_in(w) && cpu_has_adx_in(w), cpu_has_avx2_in(w));
  std::mt19937_64 gen(2561);
  std::string why;
  if (!ozm_lc_test::p256_check_arith(gen, 300, &why) ||
      !ozm_lc_test::p256_check_selects(gen, &why) ||
      !ozm_lc_test::p256_check_multiplications(gen, 12, &why)) {
    printf(" mismatch: %s\n", why.c_str());
    return 1;
  }
  printf(" ok\n");
  return 0;
}
