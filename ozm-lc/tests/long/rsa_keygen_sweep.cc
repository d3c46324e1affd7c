// Key generation at the sizes the private-key kernels serve (2048, 3072
// and 4096 bits, e = 3 and 65537), several keys each: every key has the
// generated-key properties and passes the oracle's check, and its private
// operation, on whatever path this processor takes, gives the oracle's
// result for the same key.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

#include "ozm_lc/mem.h"
#include "ozm_lc/rsa_asn1.h"
#include "rsa_keygen_util.h"
#include "rsa_test_util.h"

namespace rsa_keygen_sweep {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

Pkey oracle_key(const RsaKey *key) {
  uint8_t *der = nullptr;
  size_t der_len = 0;
  if (!rsa_private_key_to_der(&der, &der_len, key)) return nullptr;
  const unsigned char *p = der;
  EVP_PKEY *pkey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der_len));
  mem_free(der);
  return Pkey(pkey);
}

TEST(OzmLcRsaKeygenSweep, GeneratedKeysMatchTheOracle) {
  std::mt19937_64 gen(17);
  for (int bits : {2048, 3072, 4096}) {
    for (uint64_t e : {uint64_t{3}, uint64_t{65537}}) {
      for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(testing::Message() << bits << " bits, e " << e << ", key " << round);
        Rsa key(rsa_alloc());
        Bn be = new_bn();
        bn_set_u64(be.get(), e);
        ASSERT_TRUE(rsa_generate_key(key.get(), bits, be.get(), nullptr));
        expect_sound_generated_key(key.get(), bits, e);
        Pkey oracle = oracle_key(key.get());
        ASSERT_NE(oracle, nullptr);
        const size_t len = static_cast<size_t>(bits / 8);
        std::vector<uint8_t> in(len), ours(len), theirs(len);
        for (auto &b : in) b = static_cast<uint8_t>(gen());
        in[0] &= 0x3f;
        size_t ours_len = 0, theirs_len = len;
        ASSERT_TRUE(rsa_sign_raw_core(key.get(), &ours_len, ours.data(), len, in.data(), len,
                                      RSA_PAD_NONE));
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(oracle.get(), nullptr);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
        ASSERT_EQ(EVP_PKEY_sign(ctx, theirs.data(), &theirs_len, in.data(), len), 1);
        EVP_PKEY_CTX_free(ctx);
        EXPECT_EQ(ours_len, len);
        EXPECT_EQ(ours, theirs);
      }
    }
  }
}

}  // namespace

}  // namespace rsa_keygen_sweep
