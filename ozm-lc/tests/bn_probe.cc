// Run by the Montgomery kernel tests under a given OPENSSL_ia32cap: reports
// whether the MULX kernels are in reach, then checks the dispatched product
// against the generic kernel for num 2 to 40 and exits 1 on a mismatch.
//
// Output: "mulx=<0|1> ok" (or "mismatch at <num>")

#include <stdio.h>

#include <random>
#include <vector>

#include "fipsmodule/bn/internal.h"

using namespace ozm_lc;

int main() {
  std::mt19937_64 gen(99);
  printf("mulx=%d", cpu_has_bmi2_adx());
  for (size_t num = 2; num <= 40; num++) {
    std::vector<BN_ULONG> n(num), a(num), b(num), want(num), got(num);
    for (auto &w : n) w = gen();
    n[0] |= 1;
    n[num - 1] |= 1ull << 63;
    for (size_t i = 0; i < num; i++) {
      a[i] = gen();
      b[i] = gen();
    }
    a[num - 1] >>= 1;
    b[num - 1] >>= 1;
    BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n[0]), 0};
    for (int square = 0; square < 2; square++) {
      const BN_ULONG *bp = square ? a.data() : b.data();
      bn_mont_mul_generic(want.data(), a.data(), bp, n.data(), n0, num);
      bn_mont_mul_words(got.data(), a.data(), bp, n.data(), n0, num);
      if (got != want) {
        printf(" mismatch at %zu\n", num);
        return 1;
      }
    }
  }
  printf(" ok\n");
  return 0;
}
