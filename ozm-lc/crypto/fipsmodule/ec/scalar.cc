// Scalars modulo the group order n, on the order's word width.
#include <string.h>

#include "../bn/internal.h"
#include "../bn/mont_small.h"
#include "internal.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

static size_t order_words(const EcGroup *group) {
  return static_cast<size_t>(group->order.N.width);
}

// Accepts values from 0 to n - 1; zero passes and n itself is refused. The words land in out
// before the range check, so after a 0 return out must not be used as a scalar.
int ec_scalar_from_bn(const EcGroup *group, EcScalar *out, const BigNum *in) {
  size_t w = order_words(group);
  if (!bn_export_words(out->words, w, in) ||
      !constant_time_declassify_int(bn_words_less_than(out->words, group->order.N.d, w))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

// The length comes from n and not from the value, so small scalars keep their leading zero bytes:
// with a 256-bit order, the scalar 1 becomes 31 zero bytes and then 0x01. The caller must provide
// room for that many bytes.
void ec_scalar_to_bytes(const EcGroup *group, uint8_t *out, size_t *out_len, const EcScalar *in) {
  size_t len = BN_num_bytes(&group->order.N);
  bn_words_to_be_bytes(out, len, in->words, order_words(group));
  *out_len = len;
}

// Takes exactly the width that ec_scalar_to_bytes writes; shorter input is refused, not padded. A
// value of n or more is an error here, whereas ec_scalar_reduce would wrap it.
int ec_scalar_from_bytes(const EcGroup *group, EcScalar *out, const uint8_t *in, size_t len) {
  size_t w = order_words(group);
  if (len != BN_num_bytes(&group->order.N)) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_SCALAR);
    return 0;
  }
  bn_words_from_be_bytes(out->words, w, in, len);
  if (!constant_time_declassify_int(bn_words_less_than(out->words, group->order.N.d, w))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

void ec_scalar_reduce(const EcGroup *group, EcScalar *out, const BN_ULONG *words, size_t num) {
  size_t w = order_words(group);
  EC_ASSERT(num <= 2 * w);
  // The Montgomery reduction yields words / R mod n, and the conversion after it multiplies R back
  // in, which leaves words mod n. With n = 7, R = 16 and input 20, the first step gives 3 and the
  // second 3 * 16 mod 7 = 6, which is 20 mod 7.
  bn_from_mont_small(out->words, w, words, num, &group->order);
  ec_scalar_to_mont(group, out, out);
}

int ec_random_nonzero_scalar(const EcGroup *group, EcScalar *out, const uint8_t additional[32]) {
  // The lower bound of 1 is what keeps zero out of the draw.
  return bn_rand_range_words_ex(out->words, 1, group->order.N.d, order_words(group), additional);
}

// Compares representations, so both scalars must be fully reduced and in the same form, plain or
// Montgomery. memcmp may stop early, hence the timing depends on the values.
int ec_scalar_equal_vartime(const EcGroup *group, const EcScalar *a, const EcScalar *b) {
  return memcmp(a->words, b->words, order_words(group) * sizeof(BN_ULONG)) == 0;
}

int ec_scalar_is_zero(const EcGroup *group, const EcScalar *a) {
  BN_ULONG acc = 0;
  // Gathers the words with OR and no early exit, so the time does not show which word was nonzero.
  for (size_t i = 0; i < order_words(group); i++) acc |= a->words[i];
  return acc == 0;
}

void ec_scalar_add(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b) {
  BN_ULONG scratch[EC_MAX_WORDS];
  bn_mod_add_words(r->words, a->words, b->words, group->order.N.d, scratch, order_words(group));
  // The scratch may still hold words derived from the scalars, so it is wiped before the frame is
  // released.
  mem_secure_zero(scratch, sizeof(scratch));
}

void ec_scalar_sub(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b) {
  BN_ULONG scratch[EC_MAX_WORDS];
  bn_mod_sub_words(r->words, a->words, b->words, group->order.N.d, scratch, order_words(group));
  mem_secure_zero(scratch, sizeof(scratch));
}

// Subtracting from zero modulo n gives n - a for nonzero a, and 0 for a = 0.
void ec_scalar_neg(const EcGroup *group, EcScalar *r, const EcScalar *a) {
  EcScalar zero;
  memset(&zero, 0, sizeof(zero));
  ec_scalar_sub(group, r, &zero, a);
}

// Montgomery multiplication divides by R, so multiplying by R^2 leaves a * R.
void ec_scalar_to_mont(const EcGroup *group, EcScalar *r, const EcScalar *a) {
  bn_mod_mul_mont_small(r->words, a->words, group->order.r_squared.d, order_words(group),
                        &group->order);
}

void ec_scalar_from_mont(const EcGroup *group, EcScalar *r, const EcScalar *a) {
  size_t w = order_words(group);
  bn_from_mont_small(r->words, w, a->words, w, &group->order);
}

// With both inputs in Montgomery form the product stays in that form. If one input is plain, the
// factors of R cancel and the result is the plain product.
void ec_scalar_mul_mont(const EcGroup *group, EcScalar *r, const EcScalar *a, const EcScalar *b) {
  bn_mod_mul_mont_small(r->words, a->words, b->words, order_words(group), &group->order);
}

void ec_scalar_inv0_mont(const EcGroup *group, EcScalar *r, const EcScalar *a) {
  group->method->scalar_inv_mont(group, r, a);
}

int ec_scalar_to_mont_inv_vartime(const EcGroup *group, EcScalar *r, const EcScalar *a) {
  return group->method->scalar_inv_mont_vartime(group, r, a);
}

// The mask must be all ones, which picks a, or all zeros, which picks b; other masks would mix
// bits of the two.
void ec_scalar_select(const EcGroup *group, EcScalar *out, BN_ULONG mask, const EcScalar *a,
                      const EcScalar *b) {
  bn_select_words(out->words, mask, a->words, b->words, order_words(group));
}

}  // namespace ozm_lc
