// The curve methods and the operations they share (not installed): the
// generic Montgomery method, the Jacobian formulas every method reuses, the
// window and wNAF recodings, and the built-in curves' constant data.
#ifndef OZM_LC_FIPSMODULE_EC_INTERNAL_H
#define OZM_LC_FIPSMODULE_EC_INTERNAL_H

#include "ozm_lc/constant_time.h"
#include "ozm_lc/ec.h"

namespace ozm_lc {

// Ends the process on a broken internal invariant, naming it; outside input
// never reaches one.
[[noreturn]] void ec_assert_failed(const char *expr, const char *file, int line)
    OZM_LC_SYMBOL(ec_assert_failed);
// The do-while makes the macro a single statement, so it can stand before an else. No build
// setting here removes it: the condition is evaluated wherever it is used, and code after it may
// rely on it because the failure call does not return.
#define EC_ASSERT(cond)                                                 \
  do {                                                                  \
    if (!(cond)) ::ozm_lc::ec_assert_failed(#cond, __FILE__, __LINE__); \
  } while (0)

// Constants of one built-in curve at |words| words (tools/gen_ec_curves.py).
struct EcBuiltinCurveData {
  // The arrays have room for the widest curve, and this count says how much is in use: with 64-bit
  // words a 256-bit curve takes 4, a 384-bit one 6 and a 521-bit one 9.
  uint8_t words;
  BN_ULONG p[EC_MAX_WORDS];
  // ec_mont_ctx_attach_static takes a modulus, its rr and its n0 together. |p|, |p_rr| and |p_n0|
  // form one such set and |n|, |n_rr| and |n_n0| another; in Montgomery arithmetic the last two
  // are derived from the modulus, so a set must change as a whole.
  BN_ULONG p_rr[EC_MAX_WORDS];
  BN_ULONG p_n0;
  BN_ULONG n[EC_MAX_WORDS];
  BN_ULONG n_rr[EC_MAX_WORDS];
  BN_ULONG n_n0;
  BN_ULONG gx[EC_MAX_WORDS];
  BN_ULONG gy[EC_MAX_WORDS];
  BN_ULONG one[EC_MAX_WORDS];
  BN_ULONG b[EC_MAX_WORDS];
};

// |rr| and |n0| have to belong to this very |n| at this word count; constants of another modulus
// would give wrong products without any error.
void ec_mont_ctx_attach_static(MontgomeryContext *ctx, size_t w, const BN_ULONG *n,
                               const BN_ULONG *rr, BN_ULONG n0)
    OZM_LC_SYMBOL(ec_mont_ctx_attach_static);
// With a = -3 the doubling slope 3 x^2 + a z^4 factors into 3 (x - z^2)(x + z^2), which
// ec_nistp_point_dbl relies on. That function is wrong for a group with any other a.
void ec_group_set_a_minus3(EcGroup *group) OZM_LC_SYMBOL(ec_group_set_a_minus3);
// With a = 0 the slope is just 3 x^2, so the term in z drops out.
void ec_group_set_a_zero(EcGroup *group) OZM_LC_SYMBOL(ec_group_set_a_zero);

const EcMethod *ec_method_generic_mont(void) OZM_LC_SYMBOL(ec_method_generic_mont);
// The six field slots of the generic method, which every prime-curve method
// on the group's Montgomery form shares.
void ec_method_set_mont_field(EcMethod *m) OZM_LC_SYMBOL(ec_method_set_mont_field);

// Curve set-up of the generic method.
int ec_group_set_curve_mont(EcGroup *group, const BigNum *p, const BigNum *a, const BigNum *b,
                            BnScratchPool *pool) OZM_LC_SYMBOL(ec_group_set_curve_mont);
int ec_group_get_curve_mont(const EcGroup *group, BigNum *p, BigNum *a, BigNum *b)
    OZM_LC_SYMBOL(ec_group_get_curve_mont);

// Method-independent Jacobian operations.
void ec_jacobian_set_infinity(EcJacobianPoint *point) OZM_LC_SYMBOL(ec_jacobian_set_infinity);
void ec_jacobian_zero(const EcGroup *group, EcJacobianPoint *point) OZM_LC_SYMBOL(ec_jacobian_zero);
void ec_jacobian_copy(EcJacobianPoint *dst, const EcJacobianPoint *src)
    OZM_LC_SYMBOL(ec_jacobian_copy);
// The negative of (X, Y, Z) is (X, -Y, Z); the point is changed in place.
void ec_point_negate_jacobian(const EcGroup *group, EcJacobianPoint *point)
    OZM_LC_SYMBOL(ec_point_negate_jacobian);
// Infinity is Z = 0 whatever X and Y hold. ec_nistp_point_add, for one, returns a non-zero X with
// Z = 0 for P + (-P), so comparing against one fixed pattern would miss it.
int ec_jacobian_is_infinity(const EcGroup *group, const EcJacobianPoint *point)
    OZM_LC_SYMBOL(ec_jacobian_is_infinity);
// In Jacobian coordinates the curve equation reads Y^2 = X^3 + a X Z^4 + b Z^6, so the check needs
// no inversion.
int ec_jacobian_on_curve(const EcGroup *group, const EcJacobianPoint *point)
    OZM_LC_SYMBOL(ec_jacobian_on_curve);
// One point has many forms: (X, Y, Z) and (4X, 8Y, 2Z) are equal, so comparing coordinates word by
// word is not enough.
int ec_jacobian_equal(const EcGroup *group, const EcJacobianPoint *a, const EcJacobianPoint *b)
    OZM_LC_SYMBOL(ec_jacobian_equal);
// The affine x is X / Z^2 modulo the field prime, while |r| is a scalar modulo the order, so two
// field elements can match one |r|: with prime 23 and order 19, both 2 and 21 reduce to 2.
int ec_cmp_x_coordinate_generic(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r)
    OZM_LC_SYMBOL(ec_cmp_x_coordinate_generic);
// The plain conversions and the ec_mont_felem ones are not interchangeable: a method must use the
// pair that fits the form in which it keeps its elements.
void ec_felem_to_bytes_plain(const EcGroup *group, uint8_t *out, size_t *out_len,
                             const EcFieldElement *a) OZM_LC_SYMBOL(ec_felem_to_bytes_plain);
int ec_felem_from_bytes_plain(const EcGroup *group, EcFieldElement *out, const uint8_t *in,
                              size_t len) OZM_LC_SYMBOL(ec_felem_from_bytes_plain);

// The generic method's slots.
int ec_mont_to_affine(const EcGroup *group, const EcJacobianPoint *in, EcFieldElement *x,
                      EcFieldElement *y) OZM_LC_SYMBOL(ec_mont_to_affine);
int ec_mont_to_affine_batch(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in,
                            size_t count) OZM_LC_SYMBOL(ec_mont_to_affine_batch);
// |out| may be the same point as |a|, as in ec_accumulate, so inputs have to be read before the
// outputs overwrite them.
void ec_mont_add(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *a,
                 const EcJacobianPoint *b) OZM_LC_SYMBOL(ec_mont_add);
void ec_mont_dbl(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *a)
    OZM_LC_SYMBOL(ec_mont_dbl);
void ec_mont_mul(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *p,
                 const EcScalar *k) OZM_LC_SYMBOL(ec_mont_mul);
void ec_mont_mul_base(const EcGroup *group, EcJacobianPoint *out, const EcScalar *k)
    OZM_LC_SYMBOL(ec_mont_mul_base);
void ec_mont_mul_batch(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *p0,
                       const EcScalar *s0, const EcJacobianPoint *p1, const EcScalar *s1,
                       const EcJacobianPoint *p2, const EcScalar *s2)
    OZM_LC_SYMBOL(ec_mont_mul_batch);
int ec_mont_mul_public_batch(const EcGroup *group, EcJacobianPoint *out, const EcScalar *g_scalar,
                             const EcJacobianPoint *points, const EcScalar *scalars, size_t count)
    OZM_LC_SYMBOL(ec_mont_mul_public_batch);
int ec_mont_init_precomp(const EcGroup *group, EcPrecomp *out, const EcJacobianPoint *p)
    OZM_LC_SYMBOL(ec_mont_init_precomp);
void ec_mont_mul_precomp(const EcGroup *group, EcJacobianPoint *out, const EcPrecomp *t0,
                         const EcScalar *s0, const EcPrecomp *t1, const EcScalar *s1,
                         const EcPrecomp *t2, const EcScalar *s2)
    OZM_LC_SYMBOL(ec_mont_mul_precomp);
// Montgomery multiplication gives (aR)(bR)/R = abR, so the product stays in form only if both
// operands are in it. Modulo 13 with R = 16, 2 and 5 are stored as 6 and 2, and their product is
// 4, the stored form of 10.
void ec_mont_felem_mul(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a,
                       const EcFieldElement *b) OZM_LC_SYMBOL(ec_mont_felem_mul);
void ec_mont_felem_sqr(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_mont_felem_sqr);
void ec_mont_felem_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                            const EcFieldElement *a) OZM_LC_SYMBOL(ec_mont_felem_to_bytes);
int ec_mont_felem_from_bytes(const EcGroup *group, EcFieldElement *out, const uint8_t *in,
                             size_t len) OZM_LC_SYMBOL(ec_mont_felem_from_bytes);
void ec_mont_felem_reduce(const EcGroup *group, EcFieldElement *out, const BN_ULONG *words,
                          size_t num) OZM_LC_SYMBOL(ec_mont_felem_reduce);
void ec_mont_felem_exp(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a,
                       const BN_ULONG *exp, size_t num_exp) OZM_LC_SYMBOL(ec_mont_felem_exp);
void ec_mont_felem_to_mont(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_mont_felem_to_mont);
void ec_mont_felem_from_mont(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_mont_felem_from_mont);
void ec_mont_felem_inv(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a)
    OZM_LC_SYMBOL(ec_mont_felem_inv);
// Raising to the power n - 2 inverts a non-zero value modulo a prime n and sends zero to zero:
// modulo 7, 3^5 = 5 and 3 * 5 = 1. The void result gives no sign that the input was zero.
void ec_scalar_inv0_fermat(const EcGroup *group, EcScalar *out, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_inv0_fermat);
// Unlike ec_scalar_inv0_fermat this one returns a status, which the caller has to check before
// using |out|.
int ec_scalar_to_mont_inv(const EcGroup *group, EcScalar *out, const EcScalar *a)
    OZM_LC_SYMBOL(ec_scalar_to_mont_inv);
int ec_mont_cmp_x_coordinate(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r)
    OZM_LC_SYMBOL(ec_mont_cmp_x_coordinate);

// INCOMPATIBLE_OBJECTS unless |point| is of |group|.
int ec_point_group_check(const EcGroup *group, const EcPoint *point)
    OZM_LC_SYMBOL(ec_point_group_check);

// Adds |p| into an accumulator that starts at infinity: the first term
// replaces it. Whether it is still infinity follows the loop position only.
static inline void ec_accumulate(const EcGroup *group, EcJacobianPoint *acc, int *acc_is_infinity,
                                 const EcJacobianPoint *p) {
  // The flag, not the point's Z, decides this. It clears after the first term even if that term is
  // itself infinity, so ec_mont_add must still cope with infinite operands.
  if (*acc_is_infinity) {
    *acc = *p;
    *acc_is_infinity = 0;
  } else {
    ec_mont_add(group, acc, acc, p);
  }
}

// Windows, combs and wNAF.
void ec_signed_window_digit(crypto_word_t *sign, crypto_word_t *magnitude, crypto_word_t v)
    OZM_LC_SYMBOL(ec_signed_window_digit);
void ec_mont_precompute_multiples(const EcGroup *group, EcJacobianPoint *out, size_t count,
                                  const EcJacobianPoint *p)
    OZM_LC_SYMBOL(ec_mont_precompute_multiples);
void ec_mont_window_select(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *table,
                           const EcScalar *k, size_t i) OZM_LC_SYMBOL(ec_mont_window_select);
size_t ec_comb_spacing(const EcGroup *group) OZM_LC_SYMBOL(ec_comb_spacing);
void ec_comb_select(const EcGroup *group, EcJacobianPoint *out, const EcPrecomp *table,
                    const EcScalar *k, size_t i) OZM_LC_SYMBOL(ec_comb_select);
// |out| needs bits + 1 entries, since a recoding can carry past the top bit, as 7 = 8 - 1 does for
// a 3-bit number. ec_nistp_scalar_mul_public reads places 0 through |bits| for this reason.
void ec_compute_wnaf(int8_t *out, const EcScalar *k, size_t bits, int w)
    OZM_LC_SYMBOL(ec_compute_wnaf);
// Non-zero wNAF digits are odd, so odd multiples suffice: 16 of them reach from p to 31p.
void ec_wnaf_precompute_odd(const EcGroup *group, EcJacobianPoint *out, size_t count,
                            const EcJacobianPoint *p) OZM_LC_SYMBOL(ec_wnaf_precompute_odd);
void ec_wnaf_lookup(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *table,
                    int digit) OZM_LC_SYMBOL(ec_wnaf_lookup);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_INTERNAL_H
