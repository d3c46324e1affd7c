// Curve set-up of the generic method, the Jacobian formulas, the scalar
// inversions and the plain field bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../bn/internal.h"
#include "../bn/mont_small.h"
#include "internal.h"
#include "ozm_lc/err.h"

namespace ozm_lc {

void ec_assert_failed(const char *expr, const char *file, int line) {
  fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  // abort need not flush stdio buffers, so the message is pushed out first.
  fflush(stderr);
  abort();
}

static size_t field_words(const EcGroup *group) {
  return static_cast<size_t>(group->field.N.width);
}

int ec_group_set_curve_mont(EcGroup *group, const BigNum *p, const BigNum *a, const BigNum *b,
                            BnScratchPool *pool) {
  // Montgomery reduction needs an odd modulus. The size test also drops 3, so 5 is the smallest
  // value that gets through.
  if (BN_num_bits(p) < 3 || !BN_is_odd(p)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_FIELD);
    return 0;
  }
  int ok = 0;
  bn_ctx_open_frame(pool);
  BigNum *tmp = bn_ctx_take(pool);
  // The order of this chain matters: the field context must exist before a, b and 1 can be encoded
  // for it. Z of the generator becomes the field's one, which ec_comb_select later uses as the Z
  // of affine table entries. A failure leaves the group partly filled, and the jump to done still
  // closes the pool frame.
  if (tmp == nullptr || !bn_mont_ctx_set(&group->field, p, pool) ||
      !ec_bn_to_felem(group, &group->a, a) || !ec_bn_to_felem(group, &group->b, b) ||
      !ec_bn_to_felem(group, &group->generator.jacobian.Z, bn_constant_one()) ||
      bn_copy_value(tmp, a) == nullptr || !bn_add_word(tmp, 3)) {
    goto done;
  }
  // a + 3 equal to p means a is -3 modulo p, for example a = 20 with p = 23. The flag selects
  // shorter formulas in ec_mont_dbl and ec_jacobian_on_curve.
  group->a_minus_three = BN_cmp(tmp, &group->field.N) == 0;
  ok = 1;
done:
  bn_ctx_close_frame(pool);
  return ok;
}

// A null output is skipped. The outputs are filled in turn, so a failure on a or b can leave the
// earlier ones already written.
int ec_group_get_curve_mont(const EcGroup *group, BigNum *p, BigNum *a, BigNum *b) {
  if (p != nullptr && bn_copy_value(p, &group->field.N) == nullptr) return 0;
  if (a != nullptr && !ec_felem_to_bn(group, a, &group->a)) return 0;
  if (b != nullptr && !ec_felem_to_bn(group, b, &group->b)) return 0;
  return 1;
}

// Z = 0 marks infinity, and zero has the same all-zero words in Montgomery form, so no field
// context is needed.
void ec_jacobian_set_infinity(EcJacobianPoint *point) {
  memset(point, 0, sizeof(*point));
}

void ec_jacobian_zero(const EcGroup *, EcJacobianPoint *point) {
  memset(point, 0, sizeof(*point));
}

void ec_jacobian_copy(EcJacobianPoint *dst, const EcJacobianPoint *src) {
  *dst = *src;
}

// Negation flips Y alone; since Z stays, infinity remains infinity.
void ec_point_negate_jacobian(const EcGroup *group, EcJacobianPoint *point) {
  ec_felem_neg(group, &point->Y, &point->Y);
}

int ec_jacobian_is_infinity(const EcGroup *group, const EcJacobianPoint *point) {
  return static_cast<int>(ec_felem_nonzero_mask(group, &point->Z) == 0);
}

// Checks Y^2 = X^3 + a*X*Z^4 + b*Z^6, the curve equation with denominators cleared, so no
// inversion is needed. The right side is built as (X^2 + a*Z^4) * X + b*Z^6.
int ec_jacobian_on_curve(const EcGroup *group, const EcJacobianPoint *point) {
  const EcMethod *m = group->method;
  EcFieldElement rh, z2, z4, z6, t;
  m->field_sqr(group, &rh, &point->X);
  m->field_sqr(group, &z2, &point->Z);
  m->field_sqr(group, &z4, &z2);
  m->field_mul(group, &z6, &z4, &z2);
  // For a = -3 the term a*Z^4 is a subtraction of 3*Z^4, made with two additions in place of a
  // multiplication.
  if (group->a_minus_three) {
    ec_felem_add(group, &t, &z4, &z4);
    ec_felem_add(group, &t, &t, &z4);
    ec_felem_sub(group, &rh, &rh, &t);
  } else {
    m->field_mul(group, &t, &z4, &group->a);
    ec_felem_add(group, &rh, &rh, &t);
  }
  m->field_mul(group, &rh, &rh, &point->X);
  m->field_mul(group, &t, &z6, &group->b);
  ec_felem_add(group, &rh, &rh, &t);
  m->field_sqr(group, &t, &point->Y);
  ec_felem_sub(group, &t, &t, &rh);
  BN_ULONG not_equal = ec_felem_nonzero_mask(group, &t);
  BN_ULONG finite = ec_felem_nonzero_mask(group, &point->Z);
  // The result is 0 just when the sides differ and Z is nonzero, so infinity counts as on the
  // curve whatever X and Y hold.
  return static_cast<int>(1 & ~(not_equal & finite));
}

// Affine x is X/Z^2 and y is Y/Z^3, so the two points are compared by cross-multiplying with the
// other point's powers of Z, which avoids inversions.
int ec_jacobian_equal(const EcGroup *group, const EcJacobianPoint *a, const EcJacobianPoint *b) {
  const EcMethod *m = group->method;
  EcFieldElement az2, bz2, t1, t2, az3, bz3;
  m->field_sqr(group, &az2, &a->Z);
  m->field_sqr(group, &bz2, &b->Z);
  m->field_mul(group, &t1, &a->X, &bz2);
  m->field_mul(group, &t2, &b->X, &az2);
  ec_felem_sub(group, &t1, &t1, &t2);
  BN_ULONG xneq = ec_felem_nonzero_mask(group, &t1);
  m->field_mul(group, &az3, &az2, &a->Z);
  m->field_mul(group, &bz3, &bz2, &b->Z);
  m->field_mul(group, &t1, &a->Y, &bz3);
  m->field_mul(group, &t2, &b->Y, &az3);
  ec_felem_sub(group, &t1, &t1, &t2);
  BN_ULONG yneq = ec_felem_nonzero_mask(group, &t1);
  BN_ULONG a_finite = ec_felem_nonzero_mask(group, &a->Z);
  BN_ULONG b_finite = ec_felem_nonzero_mask(group, &b->Z);
  // The cross products vanish when a Z is zero, so an all-zero infinity would seem to match any
  // finite point. The masks therefore require both points finite with equal coordinates, or both
  // infinite.
  BN_ULONG both_inf = ~(a_finite | b_finite);
  return static_cast<int>(1 & (both_inf | (a_finite & b_finite & ~(xneq | yneq))));
}

// Jacobian addition; the doubling fallback for equal finite inputs is the
// one data-dependent branch.
void ec_mont_add(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *a,
                 const EcJacobianPoint *b) {
  // Equal pointers mean a doubling, for which the addition formulas do not work; this test looks
  // at addresses and not at coordinates.
  if (a == b) {
    ec_mont_dbl(group, out, a);
    return;
  }
  // Results stay in locals until the selects at the end, because out may be a or b.
  EcFieldElement x_out, y_out, z_out;
  BN_ULONG z1nz = ec_felem_nonzero_mask(group, &a->Z);
  BN_ULONG z2nz = ec_felem_nonzero_mask(group, &b->Z);
  EcFieldElement z1z1, z2z2, u1, two_z1z2, s1, u2, h, z1z1z1, s2, r, i, j, v, t;
  ec_mont_felem_sqr(group, &z1z1, &a->Z);
  ec_mont_felem_sqr(group, &z2z2, &b->Z);
  ec_mont_felem_mul(group, &u1, &a->X, &z2z2);
  // (Z1 + Z2)^2 - Z1^2 - Z2^2 equals 2*Z1*Z2, which trades a multiplication for a squaring.
  ec_felem_add(group, &two_z1z2, &a->Z, &b->Z);
  ec_mont_felem_sqr(group, &two_z1z2, &two_z1z2);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z1z1);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z2z2);
  ec_mont_felem_mul(group, &s1, &b->Z, &z2z2);
  ec_mont_felem_mul(group, &s1, &s1, &a->Y);
  ec_mont_felem_mul(group, &u2, &b->X, &z1z1);
  ec_felem_sub(group, &h, &u2, &u1);
  BN_ULONG xneq = ec_felem_nonzero_mask(group, &h);
  // For a point and its negative h is zero, so Z comes out zero and the sum is infinity with no
  // special case.
  ec_mont_felem_mul(group, &z_out, &h, &two_z1z2);
  ec_mont_felem_mul(group, &z1z1z1, &a->Z, &z1z1);
  ec_mont_felem_mul(group, &s2, &b->Y, &z1z1z1);
  ec_felem_sub(group, &r, &s2, &s1);
  ec_felem_add(group, &r, &r, &r);
  BN_ULONG yneq = ec_felem_nonzero_mask(group, &r);
  // Set when both points are finite and agree in x and y. There h and r are both zero and the
  // formulas would yield infinity instead of 2a. Including the two Z masks keeps sums with
  // infinity out of the branch.
  BN_ULONG same = value_barrier_w(~xneq & ~yneq & z1nz & z2nz);
  if (constant_time_declassify_int(same != 0)) {
    ec_mont_dbl(group, out, a);
    return;
  }
  // From here i = (2h)^2, j = h*i and v = u1*i, giving X = r^2 - j - 2v and Y = r*(v - X) -
  // 2*s1*j, where r already carries its factor of 2.
  ec_felem_add(group, &i, &h, &h);
  ec_mont_felem_sqr(group, &i, &i);
  ec_mont_felem_mul(group, &j, &h, &i);
  ec_mont_felem_mul(group, &v, &u1, &i);
  ec_mont_felem_sqr(group, &x_out, &r);
  ec_felem_sub(group, &x_out, &x_out, &j);
  ec_felem_sub(group, &x_out, &x_out, &v);
  ec_felem_sub(group, &x_out, &x_out, &v);
  ec_felem_sub(group, &y_out, &v, &x_out);
  ec_mont_felem_mul(group, &y_out, &y_out, &r);
  ec_mont_felem_mul(group, &t, &s1, &j);
  ec_felem_sub(group, &y_out, &y_out, &t);
  ec_felem_sub(group, &y_out, &y_out, &t);
  // The formulas are wrong when an input is infinity, so the masks repair the result: b replaces
  // it if a is infinite, then a replaces it if b is infinite. With both infinite, a's zero Z is
  // what remains. Each coordinate of out is written after its last read from a and b.
  ec_felem_select(group, &x_out, z1nz, &x_out, &b->X);
  ec_felem_select(group, &out->X, z2nz, &x_out, &a->X);
  ec_felem_select(group, &y_out, z1nz, &y_out, &b->Y);
  ec_felem_select(group, &out->Y, z2nz, &y_out, &a->Y);
  ec_felem_select(group, &z_out, z1nz, &z_out, &b->Z);
  ec_felem_select(group, &out->Z, z2nz, &z_out, &a->Z);
}

void ec_mont_dbl(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *a) {
  // The branch depends on the curve and not on the point. Both paths map infinity to infinity, as
  // the new Z equals 2*Y*Z.
  if (group->a_minus_three) {
    EcFieldElement delta, gamma, beta, ftmp, ftmp2, tmptmp, alpha, fourbeta;
    ec_mont_felem_sqr(group, &delta, &a->Z);
    ec_mont_felem_sqr(group, &gamma, &a->Y);
    ec_mont_felem_mul(group, &beta, &a->X, &gamma);
    // With a = -3 the slope term 3*X^2 + a*Z^4 factors into 3*(X - Z^2)*(X + Z^2), so one
    // multiplication suffices for alpha.
    ec_felem_sub(group, &ftmp, &a->X, &delta);
    ec_felem_add(group, &ftmp2, &a->X, &delta);
    ec_felem_add(group, &tmptmp, &ftmp2, &ftmp2);
    ec_felem_add(group, &ftmp2, &ftmp2, &tmptmp);
    ec_mont_felem_mul(group, &alpha, &ftmp, &ftmp2);
    ec_mont_felem_sqr(group, &out->X, &alpha);
    ec_felem_add(group, &fourbeta, &beta, &beta);
    ec_felem_add(group, &fourbeta, &fourbeta, &fourbeta);
    ec_felem_add(group, &tmptmp, &fourbeta, &fourbeta);
    ec_felem_sub(group, &out->X, &out->X, &tmptmp);
    // Z before Y: Y and Z are read once more here, and out may be a.
    ec_felem_add(group, &delta, &gamma, &delta);
    ec_felem_add(group, &ftmp, &a->Y, &a->Z);
    ec_mont_felem_sqr(group, &out->Z, &ftmp);
    ec_felem_sub(group, &out->Z, &out->Z, &delta);
    // Y is alpha * (4*beta - X) - 8*gamma^2 with the new X. The last term comes from doubling
    // gamma, squaring to 4*gamma^2 and doubling again.
    ec_felem_sub(group, &out->Y, &fourbeta, &out->X);
    ec_felem_add(group, &gamma, &gamma, &gamma);
    ec_mont_felem_sqr(group, &gamma, &gamma);
    ec_mont_felem_mul(group, &out->Y, &alpha, &out->Y);
    ec_felem_add(group, &gamma, &gamma, &gamma);
    ec_felem_sub(group, &out->Y, &out->Y, &gamma);
    return;
  }
  EcFieldElement xx, yy, yyyy, zz, s, m, t;
  ec_mont_felem_sqr(group, &xx, &a->X);
  ec_mont_felem_sqr(group, &yy, &a->Y);
  ec_mont_felem_sqr(group, &yyyy, &yy);
  ec_mont_felem_sqr(group, &zz, &a->Z);
  // Expands to s = 2*((X + Y^2)^2 - X^2 - Y^4) = 4*X*Y^2, replacing a multiplication by a
  // squaring.
  ec_felem_add(group, &s, &a->X, &yy);
  ec_mont_felem_sqr(group, &s, &s);
  ec_felem_sub(group, &s, &s, &xx);
  ec_felem_sub(group, &s, &s, &yyyy);
  ec_felem_add(group, &s, &s, &s);
  // m is 3*X^2 + a*Z^4, the slope numerator for a general a.
  ec_mont_felem_sqr(group, &m, &zz);
  ec_mont_felem_mul(group, &m, &m, &group->a);
  ec_felem_add(group, &m, &m, &xx);
  ec_felem_add(group, &m, &m, &xx);
  ec_felem_add(group, &m, &m, &xx);
  // Z first: it reads the input's Y and Z, which out may share.
  ec_felem_add(group, &t, &a->Y, &a->Z);
  ec_mont_felem_sqr(group, &t, &t);
  ec_felem_sub(group, &t, &t, &yy);
  ec_felem_sub(group, &out->Z, &t, &zz);
  ec_mont_felem_sqr(group, &out->X, &m);
  ec_felem_sub(group, &out->X, &out->X, &s);
  ec_felem_sub(group, &out->X, &out->X, &s);
  ec_felem_sub(group, &t, &s, &out->X);
  ec_mont_felem_mul(group, &out->Y, &m, &t);
  // Three doublings make 8*Y^4, the last term of Y = m*(s - X) - 8*Y^4.
  ec_felem_add(group, &yyyy, &yyyy, &yyyy);
  ec_felem_add(group, &yyyy, &yyyy, &yyyy);
  ec_felem_add(group, &yyyy, &yyyy, &yyyy);
  ec_felem_sub(group, &out->Y, &out->Y, &yyyy);
}

// For prime n, a^(n-2) is the inverse of a: with n = 7 and a = 3, 3^5 = 243 = 5 mod 7, and 3 * 5 =
// 15 = 1 mod 7. Zero maps to zero, not to an error. Input and output are both in Montgomery form.
void ec_scalar_inv0_fermat(const EcGroup *group, EcScalar *out, const EcScalar *a) {
  size_t w = static_cast<size_t>(group->order.N.width);
  // The words after the 2 are zero, so the subtraction can run over the full width and carry a
  // borrow upward.
  BN_ULONG exp[EC_MAX_WORDS], two[EC_MAX_WORDS] = {2};
  bn_sub_words(exp, group->order.N.d, two, w);
  bn_mod_exp_mont_small(out->words, a->words, w, exp, w, &group->order);
}

// Takes a plain scalar and returns its inverse in Montgomery form. Read as a Montgomery value,
// plain a stands for a/R, so the inversion yields a^-1 * R^2, and from_mont strips one R. This
// saves converting a first. Zero returns 0 and leaves out untouched.
int ec_scalar_to_mont_inv(const EcGroup *group, EcScalar *out, const EcScalar *a) {
  if (ec_scalar_is_zero(group, a)) return 0;
  ec_scalar_inv0_mont(group, out, a);
  ec_scalar_from_mont(group, out, out);
  return 1;
}

// Infinity has no affine x and so matches nothing. A failed conversion also returns 0, so callers
// cannot tell it from a mismatch. r must be reduced, since the words are compared directly.
int ec_cmp_x_coordinate_generic(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r) {
  if (ec_jacobian_is_infinity(group, p)) return 0;
  EcScalar x;
  if (!ec_get_x_coordinate_as_scalar(group, &x, p)) return 0;
  return ec_scalar_equal_vartime(group, &x, r);
}

// Writes the stored words as they are, with no conversion out of Montgomery form, so it suits
// fields whose elements are kept plain. The length is that of p, leading zeros included.
void ec_felem_to_bytes_plain(const EcGroup *group, uint8_t *out, size_t *out_len,
                             const EcFieldElement *a) {
  size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_be_bytes(out, len, a->words, field_words(group));
  *out_len = len;
}

// Needs exactly the length of p and a value below p, so each element has one accepted encoding.
// The words are written before the range check, so out must be ignored after a 0 return.
int ec_felem_from_bytes_plain(const EcGroup *group, EcFieldElement *out, const uint8_t *in,
                              size_t len) {
  size_t w = field_words(group);
  if (len != BN_num_bytes(&group->field.N)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return 0;
  }
  bn_words_from_be_bytes(out->words, w, in, len);
  if (!constant_time_declassify_int(bn_words_less_than(out->words, group->field.N.d, w))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace ozm_lc
