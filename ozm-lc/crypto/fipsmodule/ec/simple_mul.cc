// Constant-time multiplications of the generic method: unsigned 5-bit
// windows, Booth-recoded signed windows and the 5-tooth comb. Every table
// read scans all entries under masks.
#include <string.h>

#include "../bn/internal.h"
#include "internal.h"

namespace ozm_lc {

// Callers ask for bits above the top of the order and rely on reading 0 there: with a 256-bit
// order, ec_mont_mul starts at i = 255 and reads up to bit 259.
static BN_ULONG scalar_bit(const EcGroup *group, const EcScalar *k, size_t i) {
  return static_cast<BN_ULONG>(
      bn_words_bit_is_set(k->words, static_cast<size_t>(group->order.N.width), i));
}

void ec_mont_mul(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *p,
                 const EcScalar *k) {
  EcJacobianPoint table[32];
  ec_jacobian_set_infinity(&table[0]);
  table[1] = *p;
  for (size_t j = 2; j < 32; j++) {
    // table[j] holds j * p: 6p is the double of 3p, and 7p is p + 6p.
    if (j & 1) {
      ec_mont_add(group, &table[j], &table[1], &table[j - 1]);
    } else {
      ec_mont_dbl(group, &table[j], &table[j / 2]);
    }
  }
  EcJacobianPoint acc, tmp;
  ec_jacobian_set_infinity(&acc);
  int acc_is_infinity = 1;
  size_t bits = BN_num_bits(&group->order.N);
  // The loop length follows the order and not the scalar, so small scalars take as many steps as
  // large ones.
  for (size_t i = bits; i-- > 0;) {
    if (!acc_is_infinity) ec_mont_dbl(group, &acc, &acc);
    // Windows sit at multiples of 5, and the five doublings between them shift the sum by one
    // window. For k = 37 the window at i = 5 is 1 and the one at i = 0 is 5, giving 32p + 5p.
    if (i % 5 == 0) {
      BN_ULONG window = 0;
      for (size_t b = 5; b-- > 0;) window = (window << 1) | scalar_bit(group, k, i + b);
      ec_jacobian_set_infinity(&tmp);
      for (size_t j = 0; j < 32; j++) {
        ec_point_select(group, &tmp, constant_time_eq_w(j, window), &table[j], &tmp);
      }
      ec_accumulate(group, &acc, &acc_is_infinity, &tmp);
    }
  }
  if (acc_is_infinity) ec_jacobian_set_infinity(&acc);
  *out = acc;
}

void ec_mont_mul_base(const EcGroup *group, EcJacobianPoint *out, const EcScalar *k) {
  ec_mont_mul(group, out, &group->generator.jacobian, k);
}

// Fills out[j] with j * p. The first two entries are written unconditionally, hence the bound on
// count, and out[0] is cleared before p is read, so p must not point there.
void ec_mont_precompute_multiples(const EcGroup *group, EcJacobianPoint *out, size_t count,
                                  const EcJacobianPoint *p) {
  EC_ASSERT(count > 1);
  ec_jacobian_set_infinity(&out[0]);
  out[1] = *p;
  for (size_t j = 2; j < count; j++) {
    if (j & 1) {
      ec_mont_add(group, &out[j], &out[1], &out[j - 1]);
    } else {
      ec_mont_dbl(group, &out[j], &out[j / 2]);
    }
  }
}

// Turns six bits, a 5-bit window with the bit below it, into a digit from -16 to 16. A set top bit
// means negative. For v = 43 (101011), s is all ones, d = 63 - 43 = 20 and the halving gives 10,
// so the digit is -10, which is 21 + 1 - 32.
void ec_signed_window_digit(crypto_word_t *sign, crypto_word_t *magnitude, crypto_word_t v) {
  crypto_word_t s = ~((v >> 5) - 1);
  crypto_word_t d = (1 << 6) - v - 1;
  d = (d & s) | (v & ~s);
  d = (d >> 1) + (d & 1);
  *sign = s & 1;
  *magnitude = d;
}

void ec_mont_window_select(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *table,
                           const EcScalar *k, size_t i) {
  crypto_word_t v = 0;
  for (size_t b = 5; b-- > 0;) v = (v << 1) | scalar_bit(group, k, i + b);
  v <<= 1;
  // The lowest window has no bit beneath it, so its extra bit stays 0.
  if (i > 0) v |= scalar_bit(group, k, i - 1);
  crypto_word_t sign, digit;
  ec_signed_window_digit(&sign, &digit, v);
  ec_jacobian_set_infinity(out);
  for (size_t j = 0; j < 17; j++) {
    ec_point_select(group, out, constant_time_eq_w(j, digit), &table[j], out);
  }
  EcFieldElement neg_y;
  ec_felem_neg(group, &neg_y, &out->Y);
  // Negating Y negates the point, so entries 0 to 16 cover the negative digits too. For v = 63 the
  // sign is set with magnitude 0, and the point is still infinity because Z is zero.
  ec_felem_select(group, &out->Y, 0 - sign, &neg_y, &out->Y);
}

// Computes s0*p0 + s1*p1, plus s2*p2 when p2 is given, with one shared run of doublings. s2 is not
// read when p2 is null.
void ec_mont_mul_batch(const EcGroup *group, EcJacobianPoint *out, const EcJacobianPoint *p0,
                       const EcScalar *s0, const EcJacobianPoint *p1, const EcScalar *s1,
                       const EcJacobianPoint *p2, const EcScalar *s2) {
  EC_ASSERT(p0 != nullptr && p1 != nullptr);
  EcJacobianPoint t0[17], t1[17], t2[17], tmp;
  ec_mont_precompute_multiples(group, t0, 17, p0);
  ec_mont_precompute_multiples(group, t1, 17, p1);
  if (p2 != nullptr) ec_mont_precompute_multiples(group, t2, 17, p2);
  EcJacobianPoint acc;
  ec_jacobian_set_infinity(&acc);
  int acc_is_infinity = 1;
  size_t bits = BN_num_bits(&group->order.N);
  // Starts one position above the top bit because a negative digit owes a carry to the next
  // window. With a 255-bit order, a set bit 254 makes the window at 250 negative, and the window
  // at 255 supplies the carry.
  for (size_t i = bits + 1; i-- > 0;) {
    if (!acc_is_infinity) ec_mont_dbl(group, &acc, &acc);
    if (i % 5 == 0) {
      ec_mont_window_select(group, &tmp, t0, s0, i);
      ec_accumulate(group, &acc, &acc_is_infinity, &tmp);
      ec_mont_window_select(group, &tmp, t1, s1, i);
      ec_mont_add(group, &acc, &acc, &tmp);
      if (p2 != nullptr) {
        ec_mont_window_select(group, &tmp, t2, s2, i);
        ec_mont_add(group, &acc, &acc, &tmp);
      }
    }
  }
  if (acc_is_infinity) ec_jacobian_set_infinity(&acc);
  *out = acc;
}

// Field bits divided by 5, rounded up: 256 bits give 52, so five teeth span 260 bits.
size_t ec_comb_spacing(const EcGroup *group) {
  return (BN_num_bits(&group->field.N) + 4) / 5;
}

int ec_mont_init_precomp(const EcGroup *group, EcPrecomp *out, const EcJacobianPoint *p) {
  size_t spacing = ec_comb_spacing(group);
  EcJacobianPoint comb[31];
  comb[0] = *p;
  for (size_t i = 1; i < 5; i++) {
    // comb[e - 1] holds the sum of 2^(j * spacing) * p over the set bits j of e. bit is the slot
    // for tooth i alone; for i = 2 it is slot 3, reached by spacing doublings of slot 1, and slots
    // 4 to 6 then add the three earlier entries.
    size_t bit = (size_t{1} << i) - 1;
    size_t prev = (size_t{1} << (i - 1)) - 1;
    ec_mont_dbl(group, &comb[bit], &comb[prev]);
    for (size_t j = 1; j < spacing; j++) ec_mont_dbl(group, &comb[bit], &comb[bit]);
    for (size_t j = 1; j <= bit; j++) {
      ec_mont_add(group, &comb[bit + j], &comb[bit], &comb[j - 1]);
    }
  }
  return ec_points_to_affine_batch(group, out->points, comb, 31);
}

void ec_comb_select(const EcGroup *group, EcJacobianPoint *out, const EcPrecomp *table,
                    const EcScalar *k, size_t i) {
  size_t spacing = ec_comb_spacing(group);
  crypto_word_t index = 0;
  // Bit j of the index comes from tooth j, spacing bits above the previous one.
  for (size_t j = 0; j < 5; j++) index |= scalar_bit(group, k, i + j * spacing) << j;
  ec_jacobian_set_infinity(out);
  for (size_t e = 0; e < 31; e++) {
    // Infinity is not stored, so entry e answers to index e + 1. Index 0 matches nothing and
    // leaves X and Y zero.
    BN_ULONG mask = constant_time_eq_w(index, e + 1);
    ec_felem_select(group, &out->X, mask, &table->points[e].X, &out->X);
    ec_felem_select(group, &out->Y, mask, &table->points[e].Y, &out->Y);
  }
  EcFieldElement zero;
  memset(&zero, 0, sizeof(zero));
  // Table points are affine, so Z is the field's one, taken from the generator, or zero when the
  // index is 0.
  ec_felem_select(group, &out->Z, constant_time_is_zero_w(index), &zero,
                  ec_group_generator_z(group));
}

// Every step handles one bit from all five teeth, so a 256-bit field takes 52 rounds. t1 and t2
// may be null, and their scalars are then not read.
void ec_mont_mul_precomp(const EcGroup *group, EcJacobianPoint *out, const EcPrecomp *t0,
                         const EcScalar *s0, const EcPrecomp *t1, const EcScalar *s1,
                         const EcPrecomp *t2, const EcScalar *s2) {
  EC_ASSERT(t0 != nullptr);
  size_t spacing = ec_comb_spacing(group);
  EcJacobianPoint acc, tmp;
  ec_jacobian_set_infinity(&acc);
  int acc_is_infinity = 1;
  for (size_t i = spacing; i-- > 0;) {
    if (!acc_is_infinity) ec_mont_dbl(group, &acc, &acc);
    ec_comb_select(group, &tmp, t0, s0, i);
    ec_accumulate(group, &acc, &acc_is_infinity, &tmp);
    if (t1 != nullptr) {
      ec_comb_select(group, &tmp, t1, s1, i);
      ec_mont_add(group, &acc, &acc, &tmp);
    }
    if (t2 != nullptr) {
      ec_comb_select(group, &tmp, t2, s2, i);
      ec_mont_add(group, &acc, &acc, &tmp);
    }
  }
  if (acc_is_infinity) ec_jacobian_set_infinity(&acc);
  *out = acc;
}

}  // namespace ozm_lc
