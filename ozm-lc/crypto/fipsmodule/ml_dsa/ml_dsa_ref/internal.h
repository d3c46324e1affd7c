// ML-DSA's parameter record and polynomial layer (FIPS 204): arithmetic mod
// q = 8380417 on 256 signed 32-bit coefficients, the NTT, the rounding
// functions, the norm check, the samplers and the bit packings. One body
// serves ML-DSA-44, -65 and -87: every routine reads the record.
//
//   MldsaParams p;
//   mldsa_params_init_65(&p);
//   MldsaPoly a;
//   mldsa_poly_uniform(&a, rho, 256 * i + j);   // a matrix entry, NTT domain
//
// Secret-dependent arithmetic is branch-free; the norm check may show in its
// timing which coefficient failed, never its sign.
#ifndef OZM_LC_ML_DSA_INTERNAL_H
#define OZM_LC_ML_DSA_INTERNAL_H

#include "ozm_lc/base.h"

namespace ozm_lc {

// Declares the data and operations from which ML-DSA key generation, signing and verification are
// built, with the parameter set chosen at run time. A caller fills a parameter record first and
// passes the same record to every call that takes one, since it fixes dimensions, bounds and
// buffer sizes. Keys and signatures are byte strings; in between, work is done on polynomials,
// which move into the NTT domain for multiplication and back for rounding and norm checks. The
// polynomial type does not show its domain or how far it is reduced, so callers must keep track of
// both.
enum : int32_t { ML_DSA_Q = 8380417, ML_DSA_N = 256, ML_DSA_D = 13 };
// The dimensions of ML-DSA-87, the largest set. Smaller sets use the leading entries of the same
// arrays, so loops must stop at the record's k and l.
enum : int { ML_DSA_L_MAX = 7, ML_DSA_K_MAX = 8 };

struct MldsaParams {
  // The matrix has k rows and l columns: 4 by 4, 6 by 5 or 8 by 7.
  uint8_t k;
  uint8_t l;
  // Secret coefficients lie in [-eta, eta], where eta is 2 for ML-DSA-44 and -87 and 4 for
  // ML-DSA-65.
  size_t eta;
  size_t tau;
  // Equals tau * eta, the most that challenge times secret can add to a coefficient: 49 * 4 = 196
  // for ML-DSA-65.
  size_t beta;
  size_t gamma1;
  // Half the width of a rounding interval: (q - 1) / 88 = 95232 for ML-DSA-44, (q - 1) / 32 =
  // 261888 for the others.
  int32_t gamma2;
  size_t omega;
  size_t c_tilde_bytes;
  // omega position bytes plus k running counts, one per polynomial: 55 + 6 = 61 for ML-DSA-65.
  size_t poly_vech_packed_bytes;
  size_t poly_z_packed_bytes;
  size_t poly_w1_packed_bytes;
  size_t poly_eta_packed_bytes;
  size_t public_key_bytes;
  size_t secret_key_bytes;
  // Challenge hash, l packed z polynomials and the hints: 48 + 5 * 640 + 61 = 3309 for ML-DSA-65.
  size_t signature_bytes;
};

struct MldsaPoly {
  int32_t coeffs[ML_DSA_N];
};
struct MldsaPolyVecL {
  MldsaPoly vec[ML_DSA_L_MAX];
};
struct MldsaPolyVecK {
  MldsaPoly vec[ML_DSA_K_MAX];
};
// Sized for the largest set whatever the record says: 8 * 7 * 1024 = 57344 bytes, which matters
// when it is placed on the stack.
struct MldsaMatrix {
  MldsaPolyVecL rows[ML_DSA_K_MAX];
};

// Level 2, 3 or 5.
void mldsa_params_init(MldsaParams *params, int level) OZM_LC_SYMBOL(mldsa_params_init);
void mldsa_params_init_44(MldsaParams *params) OZM_LC_SYMBOL(mldsa_params_init_44);
void mldsa_params_init_65(MldsaParams *params) OZM_LC_SYMBOL(mldsa_params_init_65);
void mldsa_params_init_87(MldsaParams *params) OZM_LC_SYMBOL(mldsa_params_init_87);

extern const int32_t mldsa_zetas[ML_DSA_N] OZM_LC_SYMBOL(mldsa_zetas);
// Divides by 2^32 modulo q, so a product of two ordinary values comes out with a factor 2^-32 that
// a later step must cancel.
int32_t mldsa_montgomery_reduce(int64_t a) OZM_LC_SYMBOL(mldsa_montgomery_reduce);
int32_t mldsa_reduce32(int32_t a) OZM_LC_SYMBOL(mldsa_reduce32);
int32_t mldsa_caddq(int32_t a) OZM_LC_SYMBOL(mldsa_caddq);
int32_t mldsa_freeze(int32_t a) OZM_LC_SYMBOL(mldsa_freeze);
// Splits a into a1 * 2^13 + a0 with a0 in (-4096, 4096]. For a = 5000 the remainder is above 4096,
// so a1 = 1 and a0 = -3192.
int32_t mldsa_power2round(int32_t *a0, int32_t a) OZM_LC_SYMBOL(mldsa_power2round);
// Splits a into a1 * 2 * gamma2 + a0, except at the top of the range, where a1 wraps to 0 and a0
// drops by one: a = q - 1 gives a1 = 0 and a0 = -1.
int32_t mldsa_decompose(const MldsaParams *params, int32_t *a0, int32_t a)
    OZM_LC_SYMBOL(mldsa_decompose);
unsigned mldsa_make_hint(const MldsaParams *params, int32_t a0, int32_t a1)
    OZM_LC_SYMBOL(mldsa_make_hint);
// A set hint moves the high part by one, up or down by the sign of the low part, and wraps around
// at the end of its range.
int32_t mldsa_use_hint(const MldsaParams *params, int32_t a, unsigned hint)
    OZM_LC_SYMBOL(mldsa_use_hint);

void mldsa_ntt(int32_t a[ML_DSA_N]) OZM_LC_SYMBOL(mldsa_ntt);
// Leaves an extra factor 2^32, which cancels the 2^-32 of a preceding pointwise Montgomery
// product.
void mldsa_invntt_tomont(int32_t a[ML_DSA_N]) OZM_LC_SYMBOL(mldsa_invntt_tomont);

void mldsa_poly_reduce(MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_reduce);
void mldsa_poly_caddq(MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_caddq);
void mldsa_poly_add(MldsaPoly *r, const MldsaPoly *a, const MldsaPoly *b)
    OZM_LC_SYMBOL(mldsa_poly_add);
void mldsa_poly_sub(MldsaPoly *r, const MldsaPoly *a, const MldsaPoly *b)
    OZM_LC_SYMBOL(mldsa_poly_sub);
void mldsa_poly_shiftl(MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_shiftl);
void mldsa_poly_ntt(MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_ntt);
void mldsa_poly_invntt_tomont(MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_invntt_tomont);
void mldsa_poly_pointwise_montgomery(MldsaPoly *c, const MldsaPoly *a, const MldsaPoly *b)
    OZM_LC_SYMBOL(mldsa_poly_pointwise_montgomery);
void mldsa_poly_power2round(MldsaPoly *a1, MldsaPoly *a0, const MldsaPoly *a)
    OZM_LC_SYMBOL(mldsa_poly_power2round);
void mldsa_poly_decompose(const MldsaParams *params, MldsaPoly *a1, MldsaPoly *a0,
                          const MldsaPoly *a) OZM_LC_SYMBOL(mldsa_poly_decompose);
unsigned mldsa_poly_make_hint(const MldsaParams *params, MldsaPoly *h, const MldsaPoly *a0,
                              const MldsaPoly *a1) OZM_LC_SYMBOL(mldsa_poly_make_hint);
void mldsa_poly_use_hint(const MldsaParams *params, MldsaPoly *b, const MldsaPoly *a,
                         const MldsaPoly *h) OZM_LC_SYMBOL(mldsa_poly_use_hint);
// 1 when some |coefficient| >= bound (or the bound exceeds (q-1)/8), else 0.
int mldsa_poly_chknorm(const MldsaPoly *a, int32_t bound) OZM_LC_SYMBOL(mldsa_poly_chknorm);
void mldsa_poly_uniform(MldsaPoly *a, const uint8_t seed[32], uint16_t nonce)
    OZM_LC_SYMBOL(mldsa_poly_uniform);
// Each polynomial drawn from one seed needs its own nonce, since equal seed and nonce give equal
// coefficients.
void mldsa_poly_uniform_eta(const MldsaParams *params, MldsaPoly *a, const uint8_t seed[64],
                            uint16_t nonce) OZM_LC_SYMBOL(mldsa_poly_uniform_eta);
void mldsa_poly_uniform_gamma1(const MldsaParams *params, MldsaPoly *a, const uint8_t seed[64],
                               uint16_t nonce) OZM_LC_SYMBOL(mldsa_poly_uniform_gamma1);
// The result has exactly tau coefficients of 1 or -1 and zeros elsewhere, fixed entirely by
// c_tilde.
void mldsa_poly_challenge(const MldsaParams *params, MldsaPoly *c, const uint8_t *c_tilde)
    OZM_LC_SYMBOL(mldsa_poly_challenge);

// Stores eta - coefficient so that the packed values are not negative: with eta = 2, the range
// -2..2 becomes 4..0 and fits in 3 bits.
void mldsa_polyeta_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a)
    OZM_LC_SYMBOL(mldsa_polyeta_pack);
void mldsa_polyeta_unpack(const MldsaParams *params, MldsaPoly *r, const uint8_t *a)
    OZM_LC_SYMBOL(mldsa_polyeta_unpack);
// t1 has 23 - 13 = 10 bits per coefficient, hence 320 bytes for each polynomial.
void mldsa_polyt1_pack(uint8_t *r, const MldsaPoly *a) OZM_LC_SYMBOL(mldsa_polyt1_pack);
void mldsa_polyt1_unpack(MldsaPoly *r, const uint8_t *a) OZM_LC_SYMBOL(mldsa_polyt1_unpack);
void mldsa_polyt0_pack(uint8_t *r, const MldsaPoly *a) OZM_LC_SYMBOL(mldsa_polyt0_pack);
void mldsa_polyt0_unpack(MldsaPoly *r, const uint8_t *a) OZM_LC_SYMBOL(mldsa_polyt0_unpack);
void mldsa_polyz_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a)
    OZM_LC_SYMBOL(mldsa_polyz_pack);
void mldsa_polyz_unpack(const MldsaParams *params, MldsaPoly *r, const uint8_t *a)
    OZM_LC_SYMBOL(mldsa_polyz_unpack);
// Has no unpacking counterpart, because w1 is only hashed into the challenge and never sent.
void mldsa_polyw1_pack(const MldsaParams *params, uint8_t *r, const MldsaPoly *a)
    OZM_LC_SYMBOL(mldsa_polyw1_pack);

void mldsa_matrix_expand(const MldsaParams *params, MldsaMatrix *mat, const uint8_t rho[32])
    OZM_LC_SYMBOL(mldsa_matrix_expand);
// t[i] = sum_j A[i][j] * v[j], Montgomery products added without reduction.
void mldsa_matrix_pointwise(const MldsaParams *params, MldsaPolyVecK *t, const MldsaMatrix *mat,
                            const MldsaPolyVecL *v) OZM_LC_SYMBOL(mldsa_matrix_pointwise);

// Core operations: 0 for success, -1 for failure.
// Draws the 32-byte seed into |seed|, which stays with the caller.
int mldsa_keypair(const MldsaParams *params, uint8_t *pk, uint8_t *sk, uint8_t seed[32])
    OZM_LC_SYMBOL(mldsa_keypair);
// Hedged signing: fresh random bytes on every call.
int mldsa_sign_ctx(const MldsaParams *params, uint8_t *sig, size_t *siglen, const uint8_t *m,
                   size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *sk)
    OZM_LC_SYMBOL(mldsa_sign_ctx);
int mldsa_sign_external_mu(const MldsaParams *params, uint8_t *sig, size_t *siglen,
                           const uint8_t *mu, size_t mulen, const uint8_t *sk)
    OZM_LC_SYMBOL(mldsa_sign_external_mu);
// sm = signature || m.
int mldsa_sign_attached(const MldsaParams *params, uint8_t *sm, size_t *smlen, const uint8_t *m,
                        size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *sk)
    OZM_LC_SYMBOL(mldsa_sign_attached);
// Deterministic: the same seed and parameter set give the same key pair, so the seed is as secret
// as sk.
int mldsa_keypair_from_seed(const MldsaParams *params, uint8_t *pk, uint8_t *sk,
                            const uint8_t seed[32]) OZM_LC_SYMBOL(mldsa_keypair_from_seed);
// pre is hashed ahead of m and carries the encoded context. With external_mu set, m is the already
// computed message representative.
int mldsa_sign_internal(const MldsaParams *params, uint8_t *sig, size_t *siglen, const uint8_t *m,
                        size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t rnd[32],
                        const uint8_t *sk, int external_mu) OZM_LC_SYMBOL(mldsa_sign_internal);
int mldsa_verify_internal(const MldsaParams *params, const uint8_t *sig, size_t siglen,
                          const uint8_t *m, size_t mlen, const uint8_t *pre, size_t prelen,
                          const uint8_t *pk, int external_mu) OZM_LC_SYMBOL(mldsa_verify_internal);
// ctx must equal the one used for signing. Its length is encoded in one byte, so 255 is the
// longest that can be valid.
int mldsa_verify_ctx(const MldsaParams *params, const uint8_t *sig, size_t siglen, const uint8_t *m,
                     size_t mlen, const uint8_t *ctx, size_t ctxlen, const uint8_t *pk)
    OZM_LC_SYMBOL(mldsa_verify_ctx);
// The private key does not store t1, so it has to be recomputed from the matrix seed and the
// secret vectors.
int mldsa_public_from_private(const MldsaParams *params, uint8_t *pk, const uint8_t *sk)
    OZM_LC_SYMBOL(mldsa_public_from_private);
int mldsa_open(const MldsaParams *params, uint8_t *m, size_t *mlen, const uint8_t *sm, size_t smlen,
               const uint8_t *ctx, size_t ctxlen, const uint8_t *pk) OZM_LC_SYMBOL(mldsa_open);

}  // namespace ozm_lc

#endif  // OZM_LC_ML_DSA_INTERNAL_H
