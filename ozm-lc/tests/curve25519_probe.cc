// Run by the X25519 tests under a given OPENSSL_ia32cap: reports the body the
// four-word kernels take and the ladder chosen, then checks the kernels
// against OpenSSL's big numbers, and the ladder and the Edwards group forms
// against the ten-limb ones; exits 1 on the first mismatch.
//
// Usage: ozm_lc_curve25519_probe [random cases, 60 by default]
// Output: "mulx=<0|1> ladder=<name> ok" (or "mismatch: <what>")

#include <stdio.h>
#include <stdlib.h>

#include "ozm_lc/cpu.h"
#include "x25519_fe64_check.h"

int main(int argc, char **argv) {
  using namespace ozm_lc;
  const uint32_t *w = cpu_capabilities();
  printf("mulx=%d ladder=%s", cpu_has_bmi2_in(w) && cpu_has_adx_in(w), x25519_ladder_name());
  std::mt19937_64 gen(25519);
  std::string why;
  const int n = argc > 1 ? atoi(argv[1]) : 60;
  if (!ozm_lc_test::x25519_fe64_check(gen, n, &why)) {
    printf(" mismatch: %s\n", why.c_str());
    return 1;
  }
  printf(" ok\n");
  return 0;
}
