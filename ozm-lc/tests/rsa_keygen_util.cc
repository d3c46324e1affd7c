// The key check of the oracle is only in its older interface.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include "rsa_keygen_util.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

using namespace ozm_lc;

namespace ozm_lc_test {

// The oracle's verdict on the eight components.
bool oracle_check(const std::vector<Bn> &c) {
  RSA *rsa = RSA_new();
  BIGNUM *v[8];
  for (int i = 0; i < 8; i++) v[i] = to_openssl(c[i].get());
  RSA_set0_key(rsa, v[0], v[1], v[2]);
  RSA_set0_factors(rsa, v[3], v[4]);
  RSA_set0_crt_params(rsa, v[5], v[6], v[7]);
  bool ok = RSA_check_key(rsa) == 1;
  RSA_free(rsa);
  return ok;
}

// The properties every generated key has, and the oracle's check.
void expect_sound_generated_key(const RsaKey *key, int bits, uint64_t e) {
  const int half = bits / 2;
  EXPECT_EQ(BN_num_bits(key->n), static_cast<unsigned>(bits));
  EXPECT_GT(BN_cmp(key->p, key->q), 0);
  Pool pool = new_pool();
  Bn diff = new_bn(), bound = new_bn(), g = new_bn(), t = new_bn(), sqrt2 = new_bn();
  bn_sub(diff.get(), key->p, key->q);
  bn_set_bit(bound.get(), half - 100);
  EXPECT_GT(BN_cmp(diff.get(), bound.get()), 0);
  // p^2 > 2^(2 half - 1) is p > sqrt(2) 2^(half - 1).
  bn_set_bit(sqrt2.get(), 2 * half - 1);
  for (const BigNum *prime : {key->p, key->q}) {
    bn_sqr(t.get(), prime, pool.get());
    EXPECT_GT(BN_cmp(t.get(), sqrt2.get()), 0);
    bn_copy_value(t.get(), prime);
    bn_sub_word(t.get(), 1);
    bn_set_u64(g.get(), e);
    bn_gcd(g.get(), t.get(), g.get(), pool.get());
    EXPECT_TRUE(bn_is_one(g.get()));
  }
  Bn pow = new_bn();
  bn_set_bit(pow.get(), half);
  EXPECT_GT(BN_cmp(key->d, pow.get()), 0);
  std::vector<Bn> c;
  for (const BigNum *b :
       {key->n, key->e, key->d, key->p, key->q, key->dmp1, key->dmq1, key->iqmp}) {
    c.push_back(Bn(bn_clone(b)));
  }
  EXPECT_TRUE(oracle_check(c));
}

}  // namespace ozm_lc_test
