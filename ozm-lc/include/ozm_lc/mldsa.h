// ML-DSA (FIPS 204) signatures: ML-DSA-44, -65 and -87, pure mode with a
// context string, and signing and verification of an external mu.
//
//   uint8_t pk[OZM_MLDSA65_PUBLIC_KEY_BYTES], sk[OZM_MLDSA65_SECRET_KEY_BYTES];
//   ozm_lc::mldsa65_api_keypair_from_seed(pk, sk, seed);
//   uint8_t sig[OZM_MLDSA65_SIGNATURE_BYTES];
//   size_t sig_len;
//   ozm_lc::mldsa65_api_sign(sk, sig, &sig_len, msg, msg_len, ctx, ctx_len);
//   int ok = ozm_lc::mldsa65_api_verify(pk, sig, sig_len, msg, msg_len, ctx, ctx_len);
//
// Every entry returns 1 for success (a valid signature) and 0 for failure:
// a context of 256 bytes or more, an external mu that is not 64 bytes, a
// signature of the wrong length, malformed or not matching. Signing through
// mldsa*_api_sign and _sign_external_mu is hedged (fresh random bytes each
// time); the _internal forms take the 32 bytes of randomness and a prefix
// (0x00, ctx_len, ctx for the pure mode) instead of a context.
#ifndef OZM_LC_MLDSA_H
#define OZM_LC_MLDSA_H

#include "ozm_lc/base.h"

enum : size_t {
  OZM_MLDSA44_PUBLIC_KEY_BYTES = 1312,
  OZM_MLDSA44_SECRET_KEY_BYTES = 2560,
  OZM_MLDSA44_SIGNATURE_BYTES = 2420,
  OZM_MLDSA65_PUBLIC_KEY_BYTES = 1952,
  OZM_MLDSA65_SECRET_KEY_BYTES = 4032,
  OZM_MLDSA65_SIGNATURE_BYTES = 3309,
  OZM_MLDSA87_PUBLIC_KEY_BYTES = 2592,
  OZM_MLDSA87_SECRET_KEY_BYTES = 4896,
  OZM_MLDSA87_SIGNATURE_BYTES = 4627,
  OZM_MLDSA_SEED_BYTES = 32,
  OZM_MLDSA_MU_BYTES = 64,
};

namespace ozm_lc {

#define OZM_LC_MLDSA_DECLARE(set)                                                                  \
  int set##_api_keypair(uint8_t *pk, uint8_t *sk, uint8_t *seed) OZM_LC_SYMBOL(set##_api_keypair); \
  int set##_api_keypair_from_seed(uint8_t *pk, uint8_t *sk, const uint8_t *seed)                   \
      OZM_LC_SYMBOL(set##_api_keypair_from_seed);                                                  \
  int set##_api_sign(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,            \
                     size_t mlen, const uint8_t *ctx, size_t ctxlen)                               \
      OZM_LC_SYMBOL(set##_api_sign);                                                               \
  int set##_api_sign_external_mu(const uint8_t *sk, uint8_t *sig, size_t *siglen,                  \
                                 const uint8_t *mu, size_t mulen)                                  \
      OZM_LC_SYMBOL(set##_api_sign_external_mu);                                                   \
  int set##_api_verify(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *m,     \
                       size_t mlen, const uint8_t *ctx, size_t ctxlen)                             \
      OZM_LC_SYMBOL(set##_api_verify);                                                             \
  int set##_api_verify_external_mu(const uint8_t *pk, const uint8_t *sig, size_t siglen,           \
                                   const uint8_t *mu, size_t mulen)                                \
      OZM_LC_SYMBOL(set##_api_verify_external_mu);                                                 \
  int set##_api_public_from_private(uint8_t *pk, const uint8_t *sk)                                \
      OZM_LC_SYMBOL(set##_api_public_from_private);                                                \
  int set##_api_sign_internal(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,   \
                              size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd)  \
      OZM_LC_SYMBOL(set##_api_sign_internal);                                                      \
  int set##_api_sign_internal_mu(const uint8_t *sk, uint8_t *sig, size_t *siglen,                  \
                                 const uint8_t *mu, size_t mulen, const uint8_t *pre,              \
                                 size_t prelen, const uint8_t *rnd)                                \
      OZM_LC_SYMBOL(set##_api_sign_internal_mu);                                                   \
  int set##_api_verify_internal(const uint8_t *pk, const uint8_t *sig, size_t siglen,              \
                                const uint8_t *m, size_t mlen, const uint8_t *pre, size_t prelen)  \
      OZM_LC_SYMBOL(set##_api_verify_internal);                                                    \
  int set##_api_verify_internal_mu(const uint8_t *pk, const uint8_t *sig, size_t siglen,           \
                                   const uint8_t *mu, size_t mulen, const uint8_t *pre,            \
                                   size_t prelen) OZM_LC_SYMBOL(set##_api_verify_internal_mu);

OZM_LC_MLDSA_DECLARE(mldsa44)
OZM_LC_MLDSA_DECLARE(mldsa65)
OZM_LC_MLDSA_DECLARE(mldsa87)
#undef OZM_LC_MLDSA_DECLARE

// The unhooked ML-DSA-44 forms the self test calls.
int mldsa44_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed)
    OZM_LC_SYMBOL(mldsa44_keypair_internal);
int mldsa44_sign_internal(const uint8_t *sk, uint8_t *sig, size_t *siglen, const uint8_t *m,
                          size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd)
    OZM_LC_SYMBOL(mldsa44_sign_internal);
int mldsa44_verify_internal(const uint8_t *pk, const uint8_t *sig, size_t siglen, const uint8_t *m,
                            size_t mlen, const uint8_t *pre, size_t prelen)
    OZM_LC_SYMBOL(mldsa44_verify_internal);

}  // namespace ozm_lc

#endif  // OZM_LC_MLDSA_H
