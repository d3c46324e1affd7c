// Field elements: the operations that are the same in plain and Montgomery
// form work on words here; byte conversions go to the group's method.
#include <string.h>

#include "../bn/internal.h"
#include "internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Implements field element operations on a group's word arrays and wraps the group's method for
// whatever depends on how a value is stored. Addition, subtraction, negation and comparison act on
// the words directly, since they give the same result for plain values and for Montgomery ones as
// long as both operands share one form. Multiplication, squaring, byte conversion and the change
// to affine coordinates go through the method's pointers. The word count comes from the width of
// the field modulus, so the group's field must be set up first.
static size_t field_words(const EcGroup *group) {
  return static_cast<size_t>(group->field.N.width);
}

const EcFieldElement *ec_group_generator_z(const EcGroup *group) {
  return &group->generator.jacobian.Z;
}

// Negative values and values at or above the modulus are refused, not reduced. The rest are padded
// to the modulus's byte length, so a small number still reaches the method at full width.
int ec_bn_to_felem(const EcGroup *group, EcFieldElement *out, const BigNum *in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len = BN_num_bytes(&group->field.N);
  EC_ASSERT(len <= sizeof(bytes));
  if (BN_is_negative(in) || BN_cmp(in, &group->field.N) >= 0 ||
      !bn_to_be_bytes_padded(bytes, len, in)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_COORDINATES_OUT_OF_RANGE);
    return 0;
  }
  return group->method->field_from_bytes(group, out, bytes, len);
}

int ec_felem_to_bn(const EcGroup *group, BigNum *out, const EcFieldElement *in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len = 0;
  group->method->field_to_bytes(group, bytes, &len, in);
  return bn_from_be_bytes(bytes, len, out) != nullptr;
}

void ec_felem_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                       const EcFieldElement *in) {
  group->method->field_to_bytes(group, out, out_len, in);
}

int ec_felem_from_bytes(const EcGroup *group, EcFieldElement *out, const uint8_t *in, size_t len) {
  return group->method->field_from_bytes(group, out, in, len);
}

void ec_felem_neg(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a) {
  size_t w = field_words(group);
  // The mask is taken before |out| is written, because |out| may be |a|.
  BN_ULONG mask = ec_felem_nonzero_mask(group, a);
  BN_ULONG borrow = bn_sub_words(out->words, group->field.N.d, a->words, w);
  // A borrow would mean |a| exceeds the modulus, which a reduced element cannot.
  EC_ASSERT(constant_time_declassify_int(borrow == 0));
  // For a = 0 the subtraction yields the modulus itself, not a reduced value; the mask turns it
  // back into 0.
  for (size_t i = 0; i < w; i++) out->words[i] &= mask;
}

void ec_felem_add(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a,
                  const EcFieldElement *b) {
  EcFieldElement scratch;
  bn_mod_add_words(out->words, a->words, b->words, group->field.N.d, scratch.words,
                   field_words(group));
}

void ec_felem_sub(const EcGroup *group, EcFieldElement *out, const EcFieldElement *a,
                  const EcFieldElement *b) {
  EcFieldElement scratch;
  bn_mod_sub_words(out->words, a->words, b->words, group->field.N.d, scratch.words,
                   field_words(group));
}

BN_ULONG ec_felem_nonzero_mask(const EcGroup *group, const EcFieldElement *a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < field_words(group); i++) acc |= a->words[i];
  // All ones if any word is non-zero, else zero. Zero is the all-zero array in plain and
  // Montgomery form alike.
  return ~constant_time_is_zero_w(acc);
}

void ec_felem_select(const EcGroup *group, EcFieldElement *out, BN_ULONG mask,
                     const EcFieldElement *a, const EcFieldElement *b) {
  bn_select_words(out->words, mask, a->words, b->words, field_words(group));
}

int ec_felem_equal(const EcGroup *group, const EcFieldElement *a, const EcFieldElement *b) {
  // Comparing words is enough only when both elements are fully reduced and in the same form.
  return mem_const_time_compare(a->words, b->words, field_words(group) * sizeof(BN_ULONG)) == 0;
}

void ec_affine_to_jacobian(const EcGroup *group, EcJacobianPoint *out, const EcAffinePoint *in) {
  out->X = in->X;
  out->Y = in->Y;
  // Borrows the generator's Z as the field's one, already in the method's form; the result is the
  // same point only while that Z is one.
  out->Z = *ec_group_generator_z(group);
}

int ec_point_to_affine_slot(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in) {
  return group->method->to_affine(group, in, &out->X, &out->Y);
}

int ec_points_to_affine_batch(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in,
                              size_t count) {
  if (group->method->to_affine_batch == nullptr) {
    OZM_PUT_ERROR(EC, OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->method->to_affine_batch(group, out, in, count);
}

// Evaluates (x^2 + a) x + b and compares it with y^2. Over the field of 23 elements with a = b =
// 1, the point (3, 10) gives (9 + 1) * 3 + 1 = 31 = 8 and 100 = 8, so it passes.
int ec_affine_on_curve_check(const EcGroup *group, EcAffinePoint *out, const EcFieldElement *x,
                             const EcFieldElement *y) {
  const EcMethod *m = group->method;
  EcFieldElement lhs, rhs;
  m->field_sqr(group, &lhs, y);
  m->field_sqr(group, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->a);
  m->field_mul(group, &rhs, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->b);
  if (ec_felem_equal(group, &lhs, &rhs)) {
    out->X = *x;
    out->Y = *y;
    return 1;
  }
  OZM_PUT_ERROR(EC, OZM_EC_R_POINT_IS_NOT_ON_CURVE);
  // On failure |out| receives the generator, so a caller that misses the 0 still holds a point of
  // the curve. Without an order |out| is left as it was.
  if (group->has_order) {
    out->X = group->generator.jacobian.X;
    out->Y = group->generator.jacobian.Y;
  }
  return 0;
}

}  // namespace ozm_lc
