// Constant-time harness of the big numbers, run under valgrind memcheck:
// bases, exponents, candidates, divisors and inverses are marked undefined,
// so a branch or memory index that depends on them fails the run. The
// big-number sources are compiled into this harness with the check enabled,
// so their declassification points mark exactly what they let out. Valgrind
// hides ADX, so the MULX kernels are not reached here, and a 1024-bit
// modulus takes the AVX2 path of 29-bit digits. With --leaky it
// branches on a secret word, which must be caught.

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "fipsmodule/bn/internal.h"
#include "fipsmodule/bn/rsaz_avx2.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ct_check.h"

using namespace ozm_lc;

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    failures++;
  }
}

uint64_t state = 0x9e3779b97f4a7c15ull;
uint64_t next_word() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

BigNum *number(size_t words, bool odd, bool top) {
  BigNum *bn = bn_alloc();
  bn_grow_words(bn, words);
  for (size_t i = 0; i < words; i++) bn->d[i] = next_word();
  if (odd) bn->d[0] |= 1;
  if (top) bn->d[words - 1] |= 1ull << 63;
  bn->width = static_cast<int>(words);
  return bn;
}

void secret(const BigNum *bn) {
  bn_noop_hint(bn);
}
void reveal(const BigNum *bn) {
  bn_noop_hint_const(bn);
}

// Secret base and exponent: the portable path (one word), the gather path
// (5 words), the fifth-power path (8 words) and, where the dispatch takes
// it, the AVX2 1024-bit path (16 words).
void exponentiation(BnScratchPool *pool) {
  for (size_t words : {1, 5, 8, 16}) {
    BigNum *m = number(words, true, true), *a = number(words, false, false);
    BigNum *p = number(words, false, false), *r = bn_alloc(), *want = bn_alloc();
    a->d[words - 1] >>= 1;
    MontgomeryContext *mont = bn_mont_ctx_for_modulus(m, pool);
    bn_mod_exp_mont(want, a, p, m, pool, mont);
    secret(a);
    secret(p);
    check(bn_mod_exp_mont_secret(r, a, p, m, pool, mont) == 1, "mod_exp_mont_secret");
    reveal(r);
    check(BN_cmp(r, want) == 0, "mod_exp_mont_secret value");
    bn_mont_ctx_release(mont);
    for (BigNum *x : {m, a, p, r, want}) bn_release(x);
  }
}

// The AVX2 1024-bit exponentiation called directly, whatever the dispatch
// would choose: secret base and exponent; the modulus is public.
void rsaz_1024(BnScratchPool *pool) {
  if (!cpu_has_avx2()) return;
  BigNum *m = number(16, true, true), *a = number(16, false, false);
  BigNum *p = number(16, false, false), *want = bn_alloc();
  a->d[15] >>= 1;
  MontgomeryContext *mont = bn_mont_ctx_for_modulus(m, pool);
  bn_mod_exp_mont(want, a, p, m, pool, mont);
  secret(a);
  secret(p);
  alignas(64) uint8_t storage[5568];
  BN_ULONG out[16];
  bn_rsaz_1024_mod_exp(out, a->d, p->d, m->d, mont->r_squared.d, mont->n0_inv[0], storage);
  ct_public(out, sizeof(out));
  check(want->width <= 16 && memcmp(out, want->d, 8 * static_cast<size_t>(want->width)) == 0,
        "rsaz_1024_mod_exp value");
  bn_mont_ctx_release(mont);
  for (BigNum *x : {m, a, p, want}) bn_release(x);
}

void word_kernels() {
  for (size_t num : {6, 8, 12}) {
    BigNum *n = number(num, true, true), *a = number(num, false, false),
           *b = number(num, false, false);
    a->d[num - 1] >>= 1;
    b->d[num - 1] >>= 1;
    BN_ULONG n0[2] = {bn_neg_inverse_mod_word(n->d[0]), 0};
    BN_ULONG want[16], got[16];
    bn_mont_mul_generic(want, a->d, b->d, n->d, n0, num);
    secret(a);
    secret(b);
    bn_mont_mul_generic(got, a->d, b->d, n->d, n0, num);
    if (num % 4 == 0) bn_mont_mul_4x(got, a->d, b->d, n->d, n0, num);
    ct_public(got, num * 8);
    check(memcmp(got, want, num * 8) == 0, "word kernel");
    if (num % 8 == 0) {
      bn_mont_sqr_8x(got, a->d, 0, n->d, n0, num);
      ct_public(got, num * 8);
    }
    for (BigNum *x : {n, a, b}) bn_release(x);
  }
}

void division(BnScratchPool *pool) {
  BigNum *num = number(6, false, false), *d = number(3, true, true);
  BigNum *q = bn_alloc(), *r = bn_alloc(), *wq = bn_alloc(), *wr = bn_alloc();
  bn_div(wq, wr, num, d, pool);
  secret(num);
  secret(d);
  check(bn_div_secret(q, r, num, d, 190, pool) == 1, "div_secret");
  reveal(q);
  reveal(r);
  bn_trim_width(q);
  bn_trim_width(r);
  check(BN_cmp(q, wq) == 0 && BN_cmp(r, wr) == 0, "div_secret value");
  for (BigNum *x : {num, d, q, r, wq, wr}) bn_release(x);
}

void gcd_and_inverse(BnScratchPool *pool) {
  BigNum *n = number(4, true, true), *a = number(4, false, false), *r = bn_alloc();
  BigNum *want = bn_alloc();
  a->d[3] >>= 1;
  int no_inverse;
  bn_mod_inverse_odd(want, &no_inverse, a, n, pool);
  secret(a);
  secret(n);
  int ok = bn_mod_inverse_secret(r, &no_inverse, a, n, pool);
  reveal(r);
  check(ok == 1 && BN_cmp(r, want) == 0, "mod_inverse_secret");
  unsigned shift;
  BigNum *g = bn_alloc();
  check(bn_gcd_secret(g, &shift, a, n, pool) == 1, "gcd_secret");
  reveal(g);
  ct_public(&shift, sizeof(shift));
  for (BigNum *x : {n, a, r, want, g}) bn_release(x);
}

// A secret candidate through trial division and Miller-Rabin, as key
// generation drives them.
void primality(BnScratchPool *pool) {
  // 2^127 - 1, a prime.
  BigNum *w = bn_alloc();
  BN_ULONG words[2] = {~0ull, 0x7fffffffffffffffull};
  bn_set_words(w, words, 2);
  secret(w);
  uint16_t prime;
  check(bn_trial_division(&prime, w) == 0, "trial division");
  MontgomeryContext *mont = bn_mont_ctx_for_modulus_secret(w, pool);
  check(mont != nullptr, "secret context");
  bn_ctx_open_frame(pool);
  MillerRabinState mr;
  check(bn_miller_rabin_setup(&mr, mont, pool) == 1, "setup");
  BigNum *b = bn_ctx_take(pool);
  for (int i = 0; i < 3; i++) {
    int uniform, possibly_prime;
    check(bn_rand_secret_range(b, &uniform, 2, mr.w_minus_one) == 1, "witness");
    check(bn_miller_rabin_round(&mr, &possibly_prime, b, mont, pool) == 1, "round");
    ct_public(&possibly_prime, sizeof(possibly_prime));
    check(possibly_prime == 1, "a prime passes");
  }
  bn_ctx_close_frame(pool);
  bn_mont_ctx_release(mont);
  bn_release(w);
}

__attribute__((noinline)) int leaky(const BigNum *a) {
  return a->d[0] & 1 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  BnScratchPool *pool = bn_ctx_alloc();
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    BigNum *a = number(2, false, false);
    secret(a);
    int v = leaky(a);
    printf("%d\n", v);
    bn_release(a);
    bn_ctx_release(pool);
    return 0;
  }
  exponentiation(pool);
  word_kernels();
  division(pool);
  gcd_and_inverse(pool);
  primality(pool);
  rsaz_1024(pool);
  bn_ctx_release(pool);
  if (failures != 0) return 1;
  printf("ok\n");
  return 0;
}
