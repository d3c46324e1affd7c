// Run by the P-384 tests under a given OPENSSL_ia32cap: reports which body
// the product kernel takes, then checks the field kernels and exits 1 on
// the first mismatch.
//
// Output: "mulx=<0|1> ok" (or "mismatch: <what>")

#include <stdio.h>

#include "ozm_lc/cpu.h"
#include "p384_check.h"

int main() {
  using namespace ozm_lc;
  const uint32_t *w = cpu_capabilities();
  printf("mulx=%d", cpu_has_bmi2_in(w) && cpu_has_adx_in(w));
  std::mt19937_64 gen(3841);
  std::string why;
  if (!ozm_lc_test::p384_check_arith(gen, 300, &why)) {
    printf(" mismatch: %s\n", why.c_str());
    return 1;
  }
  printf(" ok\n");
  return 0;
}
