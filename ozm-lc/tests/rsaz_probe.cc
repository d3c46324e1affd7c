// Run by the dual-exponentiation tests under a given OPENSSL_ia32cap:
// reports whether the AVX-512 IFMA and the AVX2 1024-bit paths are in
// reach, then checks raw private-key operations of the 2048, 3072 and
// 4096-bit test keys against OpenSSL's, the dual exponentiation against two
// single ones and 1024-bit constant-time exponentiations against the
// variable-time engine. Exits 1 on a mismatch.
//
// Output: "ifma=<0|1> rsaz1024=<0|1> ok" (or "mismatch ...")

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "fipsmodule/bn/rsaz_avx2.h"
#include "ozm_lc/cpu.h"
#include "rsa_test_util.h"

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Applies the private key to the same random block with both libraries, without padding, and
// compares the output bytes. A key that fails to load counts as a mismatch.
bool raw_private_matches(int bits, std::mt19937_64 &gen) {
  Pkey oracle = load_pem_key(rsa_key_path(bits, 65537));
  Rsa key = load_rsa_key(bits, 65537);
  if (oracle == nullptr || key == nullptr) return false;
  const size_t len = static_cast<size_t>(bits / 8);
  for (int trial = 0; trial < 3; trial++) {
    std::vector<uint8_t> in(len), ours(len), theirs(len);
    for (auto &b : in) b = static_cast<uint8_t>(gen());
    // The mask keeps the top byte at 63 or less, while that of n is at least 128. Trial 0 uses a
    // leading zero byte, which must not shorten the result.
    in[0] = trial == 0 ? 0 : in[0] & 0x3f;  // below n, whose top bit is set
    size_t ours_len = 0, theirs_len = len;
    if (!rsa_sign_raw_core(key.get(), &ours_len, ours.data(), len, in.data(), len, RSA_PAD_NONE))
      return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(oracle.get(), nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, theirs.data(), &theirs_len, in.data(), len) == 1;
    // The context is freed before the result is tested, so the failure return leaks nothing;
    // OpenSSL accepts null here.
    EVP_PKEY_CTX_free(ctx);
    // Both lengths must equal the modulus length, so an output with leading zero bytes has to be
    // returned in full.
    if (!ok || ours_len != len || theirs_len != len || ours != theirs) return false;
  }
  return true;
}

// Fills the words with random bits, least significant first; top sets the highest bit, which gives
// a modulus its full length. The closing resize sets the width to the word count whatever the
// value.
Bn random_below_bits(std::mt19937_64 &gen, int words, bool top) {
  std::vector<BN_ULONG> w(static_cast<size_t>(words));
  for (auto &x : w) x = gen();
  if (top) w.back() |= uint64_t{1} << 63;
  Bn r = new_bn();
  bn_set_words(r.get(), w.data(), w.size());
  bn_resize_words(r.get(), w.size());
  return r;
}

bool dual_matches_single(std::mt19937_64 &gen) {
  Pool pool = new_pool();
  // These are 1024, 1536 and 2048 bits, the sizes of the primes in 2048, 3072 and 4096-bit keys.
  for (int words : {16, 24, 32}) {
    Bn m1 = random_below_bits(gen, words, true), m2 = random_below_bits(gen, words, true);
    // Montgomery arithmetic needs odd moduli.
    m1->d[0] |= 1;
    m2->d[0] |= 1;
    MontgomeryContext *c1 = bn_mont_ctx_for_modulus_secret(m1.get(), pool.get());
    MontgomeryContext *c2 = bn_mont_ctx_for_modulus_secret(m2.get(), pool.get());
    bool ok = c1 != nullptr && c2 != nullptr;
    // A failure ends the loop instead of returning, so that both contexts are still released
    // below.
    for (int trial = 0; trial < 2 && ok; trial++) {
      Bn a1 = random_below_bits(gen, words, false), a2 = random_below_bits(gen, words, false);
      // Halving the top word puts the base below 2^(64 * words - 1), hence below the modulus,
      // whose top bit is set.
      a1->d[words - 1] >>= 1;
      a2->d[words - 1] >>= 1;
      // Only the first exponent of trial 0 is forced to full length; the two exponents of a pair
      // are otherwise independent.
      Bn p1 = random_below_bits(gen, words, trial == 0), p2 = random_below_bits(gen, words, false);
      Bn r1 = new_bn(), r2 = new_bn(), w1 = new_bn(), w2 = new_bn();
      ok = bn_mod_exp_mont_secret_x2(r1.get(), a1.get(), p1.get(), m1.get(), c1, r2.get(), a2.get(),
                                     p2.get(), m2.get(), c2, pool.get()) &&
           bn_mod_exp_mont_secret(w1.get(), a1.get(), p1.get(), m1.get(), pool.get(), c1) &&
           bn_mod_exp_mont_secret(w2.get(), a2.get(), p2.get(), m2.get(), pool.get(), c2) &&
           BN_cmp(r1.get(), w1.get()) == 0 && BN_cmp(r2.get(), w2.get()) == 0;
    }
    bn_mont_ctx_release(c1);
    bn_mont_ctx_release(c2);
    if (!ok) return false;
  }
  return true;
}

bool secret_1024_matches(std::mt19937_64 &gen) {
  Pool pool = new_pool();
  for (int trial = 0; trial < 4; trial++) {
    Bn m = random_below_bits(gen, 16, true);
    m->d[0] |= 1;
    Bn a = random_below_bits(gen, 16, false), p = random_below_bits(gen, 16, trial != 1);
    a->d[15] >>= 1;
    // The words are cleared in place, which leaves the width alone; both engines must then agree
    // on the zero exponent.
    if (trial == 0) memset(p->d, 0, 16 * sizeof(BN_ULONG));  // exponent 0, width 16
    Bn ct = new_bn(), vt = new_bn();
    if (!bn_mod_exp_mont_secret(ct.get(), a.get(), p.get(), m.get(), pool.get(), nullptr) ||
        !bn_mod_exp_mont(vt.get(), a.get(), p.get(), m.get(), pool.get(), nullptr) ||
        BN_cmp(ct.get(), vt.get()) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  // All checks draw from this one generator, so reordering them changes the operands of the later
  // ones. The fixed seed keeps runs repeatable.
  std::mt19937_64 gen(41);
  // Printed first and without a newline, so the paths in reach are reported on the same line as
  // the verdict, even on a mismatch.
  printf("ifma=%d rsaz1024=%d", cpu_has_avx512_ifma_set(), bn_rsaz_1024_usable());
  if (!secret_1024_matches(gen)) {
    printf(" mismatch 1024\n");
    return 1;
  }
  for (int bits : {2048, 3072, 4096}) {
    if (!raw_private_matches(bits, gen)) {
      printf(" mismatch rsa %d\n", bits);
      return 1;
    }
  }
  if (!dual_matches_single(gen)) {
    printf(" mismatch dual\n");
    return 1;
  }
  printf(" ok\n");
  return 0;
}
