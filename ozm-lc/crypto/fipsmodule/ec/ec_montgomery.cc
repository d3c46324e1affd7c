// The generic method's table, its Montgomery field arithmetic and its
// conversions to affine form.
#include <string.h>

#include "../bn/internal.h"
#include "../bn/mont_small.h"
#include "internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// Fills in one shared method table on first use and supplies its Montgomery field arithmetic and
// conversions out of Jacobian form. Field elements stay in Montgomery form, a held as a*R mod p,
// while they pass between these functions; the byte and reduce functions convert at the edges.
// Modulus, word count and R squared come from the group, so the arithmetic keeps no state of its
// own. The affine conversions and the x-coordinate comparison are built on these field functions.
static size_t field_words(const EcGroup *group) {
  return static_cast<size_t>(group->field.N.width);
}

static EcMethod *ec_method_generic_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_generic_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

// Kept apart from the rest of the table setup and visible outside, so another method can take this
// field arithmetic while using its own point functions.
void ec_method_set_mont_field(EcMethod *m) {
  m->field_mul = ec_mont_felem_mul;
  m->field_sqr = ec_mont_felem_sqr;
  m->field_to_bytes = ec_mont_felem_to_bytes;
  m->field_from_bytes = ec_mont_felem_from_bytes;
  m->field_reduce = ec_mont_felem_reduce;
  m->field_exp = ec_mont_felem_exp;
}

static void ec_method_generic_mont_init(EcMethod *m) {
  m->to_affine = ec_mont_to_affine;
  m->to_affine_batch = ec_mont_to_affine_batch;
  m->point_add = ec_mont_add;
  m->point_double = ec_mont_dbl;
  m->scalar_mul = ec_mont_mul;
  m->scalar_mul_base = ec_mont_mul_base;
  m->scalar_mul_batch = ec_mont_mul_batch;
  m->scalar_mul_public_batch = ec_mont_mul_public_batch;
  m->precomp_build = ec_mont_init_precomp;
  m->precomp_mul = ec_mont_mul_precomp;
  ec_method_set_mont_field(m);
  m->scalar_inv_mont = ec_scalar_inv0_fermat;
  m->scalar_inv_mont_vartime = ec_scalar_to_mont_inv;
  m->cmp_x_mod_order = ec_mont_cmp_x_coordinate;
}

static void ec_method_generic_once_body(void) {
  ec_method_generic_mont_init(ec_method_generic_storage());
}

const EcMethod *ec_method_generic_mont(void) {
  // The table must be complete before anyone reads it, so each request goes through the once
  // guard; after that it is only read.
  thread_run_once(ec_method_generic_once(), ec_method_generic_once_body);
  return ec_method_generic_storage();
}

void ec_mont_felem_mul(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a,
                       const EcFieldElement *b) {
  // Montgomery multiplication divides by R, so (aR)(bR)/R = abR and the product is again in
  // Montgomery form.
  bn_mod_mul_mont_small(r->words, a->words, b->words, field_words(group), &group->field);
}

void ec_mont_felem_sqr(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a) {
  bn_mod_mul_mont_small(r->words, a->words, a->words, field_words(group), &group->field);
}

void ec_mont_felem_to_mont(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a) {
  // Multiplying by R squared and dividing by R leaves aR, which is the Montgomery form of a.
  bn_mod_mul_mont_small(r->words, a->words, group->field.r_squared.d, field_words(group),
                        &group->field);
}

void ec_mont_felem_from_mont(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a) {
  size_t w = field_words(group);
  bn_from_mont_small(r->words, w, a->words, w, &group->field);
}

void ec_mont_felem_inv(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a) {
  // Inverts by a method that needs a prime modulus. Zero has no inverse, so the affine conversions
  // rule it out first.
  bn_mod_inverse_prime_mont_small(r->words, a->words, field_words(group), &group->field);
}

void ec_mont_felem_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len,
                            const EcFieldElement *a) {
  EcFieldElement plain;
  ec_mont_felem_from_mont(group, &plain, a);
  ec_felem_to_bytes_plain(group, out, out_len, &plain);
}

int ec_mont_felem_from_bytes(const EcGroup *group, EcFieldElement *out, const uint8_t *in,
                             size_t len) {
  // Parsing happens on the plain value, before conversion, and a rejected input returns without
  // the Montgomery step.
  if (!ec_felem_from_bytes_plain(group, out, in, len)) return 0;
  ec_mont_felem_to_mont(group, out, out);
  return 1;
}

void ec_mont_felem_reduce(const EcGroup *group, EcFieldElement *out, const BN_ULONG *words,
                          size_t num) {
  size_t w = field_words(group);
  EC_ASSERT(num <= 2 * w);
  // This first step divides by R, giving w/R. The two conversions after it each multiply by R,
  // giving w and then wR, the Montgomery form of the reduced input. Dropping either one would
  // leave the wrong scale.
  bn_from_mont_small(out->words, w, words, num, &group->field);
  ec_mont_felem_to_mont(group, out, out);
  ec_mont_felem_to_mont(group, out, out);
}

void ec_mont_felem_exp(const EcGroup *group, EcFieldElement *r, const EcFieldElement *a,
                       const BN_ULONG *exp, size_t num_exp) {
  bn_mod_exp_mont_small(r->words, a->words, field_words(group), exp, num_exp, &group->field);
}

// Jacobian (X, Y, Z) stands for x = X/Z^2 and y = Y/Z^3. One inversion serves both, and a caller
// that needs a single coordinate passes null for the other.
int ec_mont_to_affine(const EcGroup *group, const EcJacobianPoint *in, EcFieldElement *x,
                      EcFieldElement *y) {
  if (constant_time_declassify_int(ec_jacobian_is_infinity(group, in))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EcFieldElement zinv, zinv2;
  ec_mont_felem_inv(group, &zinv, &in->Z);
  ec_mont_felem_sqr(group, &zinv2, &zinv);
  if (x != nullptr) ec_mont_felem_mul(group, x, &in->X, &zinv2);
  if (y != nullptr) {
    // zinv2 now becomes the inverse cube of Z, so x has to be computed before this line.
    ec_mont_felem_mul(group, &zinv2, &zinv2, &zinv);
    ec_mont_felem_mul(group, y, &in->Y, &zinv2);
  }
  return 1;
}

// Converts many points with a single inversion, using the X fields of out to hold running products
// of Z. The arrays must not overlap, since in is read again after out has been written.
int ec_mont_to_affine_batch(const EcGroup *group, EcAffinePoint *out, const EcJacobianPoint *in,
                            size_t count) {
  if (count == 0) return 1;
  out[0].X = in[0].Z;
  for (size_t i = 1; i < count; i++) ec_mont_felem_mul(group, &out[i].X, &out[i - 1].X, &in[i].Z);
  // In a prime field the product is zero exactly when some Z is zero, so one point at infinity
  // fails the whole batch. By then the X fields of out hold products, not coordinates.
  if (constant_time_declassify_int(ec_felem_nonzero_mask(group, &out[count - 1].X) == 0)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EcFieldElement zinvprod, zinv, zinv2;
  ec_mont_felem_inv(group, &zinvprod, &out[count - 1].X);
  // Walks backwards so that out[i - 1].X still holds its product when needed. With three points,
  // zinvprod starts as 1/(Z0*Z1*Z2); times Z0*Z1 it gives 1/Z2, and times Z2 it becomes 1/(Z0*Z1)
  // for the next round.
  for (size_t i = count; i-- > 0;) {
    if (i > 0) {
      ec_mont_felem_mul(group, &zinv, &zinvprod, &out[i - 1].X);
      ec_mont_felem_mul(group, &zinvprod, &zinvprod, &in[i].Z);
    } else {
      zinv = zinvprod;
    }
    ec_mont_felem_sqr(group, &zinv2, &zinv);
    ec_mont_felem_mul(group, &out[i].X, &in[i].X, &zinv2);
    ec_mont_felem_mul(group, &out[i].Y, &in[i].Y, &zinv2);
    ec_mont_felem_mul(group, &out[i].Y, &out[i].Y, &zinv);
  }
  return 1;
}

// Tests whether the point's affine x, reduced mod the order n, equals r. It compares r*Z^2 with X
// instead of dividing by Z^2, which saves an inversion.
int ec_mont_cmp_x_coordinate(const EcGroup *group, const EcJacobianPoint *p, const EcScalar *r) {
  // The shortcut needs n below p, so that r is a valid field element, and equal word counts, so
  // that the copy and addition below line up.
  if (!group->field_exceeds_order || group->field.N.width != group->order.N.width) {
    return ec_cmp_x_coordinate_generic(group, p, r);
  }
  if (ec_jacobian_is_infinity(group, p)) return 0;
  size_t w = field_words(group);
  EcFieldElement z2, t, x;
  ec_mont_felem_sqr(group, &z2, &p->Z);
  memset(&t, 0, sizeof(t));
  memcpy(t.words, r->words, w * sizeof(BN_ULONG));
  // A plain r times a Montgomery Z^2 comes out plain, which is why X is taken out of Montgomery
  // form before comparing.
  ec_mont_felem_mul(group, &t, &t, &z2);
  ec_mont_felem_from_mont(group, &x, &p->X);
  if (ec_felem_equal(group, &t, &x)) return 1;
  // x in [n, p) has the residue x - n.
  BN_ULONG carry = bn_add_words(t.words, r->words, group->order.N.d, w);
  // r + n is a candidate only if it is still below p. With p = 23 and n = 19, r = 2 gives 21,
  // which is tried, while r = 5 gives 24, which is skipped. A carry means the sum has already
  // outgrown the words.
  if (carry == 0 && bn_words_less_than(t.words, group->field.N.d, w)) {
    ec_mont_felem_mul(group, &t, &t, &z2);
    if (ec_felem_equal(group, &t, &x)) return 1;
  }
  return 0;
}

}  // namespace ozm_lc
