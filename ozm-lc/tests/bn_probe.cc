// Run by the Montgomery kernel tests under a given OPENSSL_ia32cap: reports
// whether the MULX kernels are in reach, then checks the dispatched product
// against the generic kernel for num 2 to 40, and the window kernels against
// the generic product, and exits 1 on a mismatch.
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
  // The window kernels against the generic product over a table of 32
  // entries, for the sizes they serve.
  for (size_t num : {8, 12, 16, 24, 32, 64}) {
    std::vector<BN_ULONG> n(num), a(num), table(32 * num), entry(num), want(num), got(num);
    for (auto &w : n) w = gen();
    n[0] |= 1;
    n[num - 1] |= 1ull << 63;
    BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n[0]), 0};
    for (auto &w : a) w = gen();
    a[num - 1] >>= 1;
    for (size_t k = 0; k < 32; k++) {
      for (auto &w : entry) w = gen();
      entry[num - 1] >>= 1;
      bn_scatter5(entry.data(), num, table.data(), k);
    }
    for (int power : {0, 7, 31}) {
      bn_gather5(entry.data(), num, table.data(), static_cast<size_t>(power));
      bn_mont_mul_generic(want.data(), a.data(), entry.data(), n.data(), n0, num);
      bn_mont_mul_gather5(got.data(), a.data(), table.data(), n.data(), n0, num, power);
      // Both are below R <= 2N and congruent: one subtraction makes each exact.
      bn_words_reduce_once_inplace(got.data(), 0, n.data(), entry.data(), num);
      bn_words_reduce_once_inplace(want.data(), 0, n.data(), entry.data(), num);
      if (got != want) {
        printf(" mismatch in gather5 at %zu\n", num);
        return 1;
      }
      if (num % 8 != 0) continue;
      want = a;
      for (int k = 0; k < 5; k++) {
        bn_mont_mul_generic(want.data(), want.data(), want.data(), n.data(), n0, num);
      }
      bn_gather5(entry.data(), num, table.data(), static_cast<size_t>(power));
      bn_mont_mul_generic(want.data(), want.data(), entry.data(), n.data(), n0, num);
      got = a;
      bn_mont_power5(got.data(), got.data(), table.data(), n.data(), n0, num, power);
      bn_words_reduce_once_inplace(got.data(), 0, n.data(), entry.data(), num);
      bn_words_reduce_once_inplace(want.data(), 0, n.data(), entry.data(), num);
      if (got != want) {
        printf(" mismatch in power5 at %zu\n", num);
        return 1;
      }
    }
  }
  printf(" ok\n");
  return 0;
}
