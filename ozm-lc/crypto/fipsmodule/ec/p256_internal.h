// The P-256 method's packed forms, its kernels (p256_kernels.S and the point
// arithmetic over them) and the helpers its tests reach.
#ifndef OZM_LC_FIPSMODULE_EC_P256_INTERNAL_H
#define OZM_LC_FIPSMODULE_EC_P256_INTERNAL_H

#include "internal.h"

namespace ozm_lc {

#define P256_LIMBS 4

// Jacobian, Montgomery form; Z = 0 is infinity.
struct P256Point {
  BN_ULONG X[P256_LIMBS];
  BN_ULONG Y[P256_LIMBS];
  BN_ULONG Z[P256_LIMBS];
};

// Affine, Montgomery form; (0, 0) is infinity.
struct P256PointAffine {
  BN_ULONG X[P256_LIMBS];
  BN_ULONG Y[P256_LIMBS];
};

void p256_field_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                         const BN_ULONG b[P256_LIMBS]) OZM_LC_SYMBOL(p256_field_mul_mont);
void p256_field_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS])
    OZM_LC_SYMBOL(p256_field_sqr_mont);
void p256_field_negate(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS])
    OZM_LC_SYMBOL(p256_field_negate);
void p256_scalar_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                          const BN_ULONG b[P256_LIMBS]) OZM_LC_SYMBOL(p256_scalar_mul_mont);
void p256_scalar_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS], uint64_t rep)
    OZM_LC_SYMBOL(p256_scalar_sqr_mont);
void p256_select_w5(P256Point *out, const P256Point table[16], uint32_t index)
    OZM_LC_SYMBOL(p256_select_w5);
void p256_select_w7(P256PointAffine *out, const P256PointAffine row[64], uint32_t index)
    OZM_LC_SYMBOL(p256_select_w7);

// Variable time, public values only: 1 and out = a^-1 mod modulus (plain),
// or 0 with out untouched when a shares a factor with the odd modulus.
int p256_scalar_inverse_vartime(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                                const BN_ULONG modulus[P256_LIMBS])
    OZM_LC_SYMBOL(p256_scalar_inverse_vartime);

// r = 2a; r = a + b for all inputs; r = a + b (affine b, a != b). The output
// may alias an input.
void p256_point_double(P256Point *r, const P256Point *a) OZM_LC_SYMBOL(p256_point_double);
void p256_point_add(P256Point *r, const P256Point *a, const P256Point *b)
    OZM_LC_SYMBOL(p256_point_add);
// The addition kernel: 0, or 1 (a = b) and 2 (a = -b) for equal x of finite
// inputs, which p256_point_add completes.
uint64_t p256_point_add_body(P256Point *r, const P256Point *a, const P256Point *b)
    OZM_LC_SYMBOL(p256_point_add_body);
void p256_point_add_affine(P256Point *r, const P256Point *a, const P256PointAffine *b)
    OZM_LC_SYMBOL(p256_point_add_affine);

extern const P256PointAffine p256_nistz_base_table[37][64] OZM_LC_SYMBOL(p256_nistz_base_table);
extern const BN_ULONG p256_nistz_mont_one[P256_LIMBS] OZM_LC_SYMBOL(p256_nistz_mont_one);

crypto_word_t p256_booth_recode_w5(crypto_word_t w) OZM_LC_SYMBOL(p256_booth_recode_w5);
crypto_word_t p256_booth_recode_w7(crypto_word_t w) OZM_LC_SYMBOL(p256_booth_recode_w7);

// Field inverse square a^(p - 3); and out of Montgomery form.
void p256_nistz_inv(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS])
    OZM_LC_SYMBOL(p256_nistz_inv);
void p256_nistz_from_mont(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS])
    OZM_LC_SYMBOL(p256_nistz_from_mont);

const EcMethod *ec_method_p256_nistz(void) OZM_LC_SYMBOL(ec_method_p256_nistz);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_P256_INTERNAL_H
