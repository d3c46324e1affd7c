// Jacobian doubling and addition for a = -3 and the three multiplications
// of the NIST curve methods, over each curve's field table. Nothing here
// looks inside a field element: it calls the table, copies and selects
// limbs.
#include <string.h>

#include "ec_nistp.h"

namespace ozm_lc {

// Works out doublings, additions and three scalar multiplications on Jacobian points whose
// coordinates are limb arrays of the length |ops| gives; a point with z = 0 is infinity. The
// variable-base and base-point paths recode the scalar into signed odd 5-bit digits, read whole
// tables to fetch each entry, and undo the forced low bit with a last subtraction picked by mask.
// The public path takes wNAF digits and branches on them, so its running time follows its scalars.
// All three reach doubling and addition through the pointers in |ops|, which lets a curve supply
// its own versions.
typedef NistpLimb NistpFelem[NISTP_MAX_LIMBS];

static void nistp_copy(const NistpFieldOps *ops, NistpLimb *out, const NistpLimb *in) {
  // Only the limbs in use are copied: table entries are packed at that length, so copying a whole
  // NistpFelem would run into the next coordinate.
  memcpy(out, in, ops->felem_num_limbs * sizeof(NistpLimb));
}

// out = a when cond = 0, else b.
static void ec_nistp_felem_select(NistpLimb *out, size_t num_limbs, uint32_t cond,
                                  const NistpLimb *a, const NistpLimb *b) {
  // The mask is all ones for cond = 0 and zero for any other value, so the result of fe_nonzero
  // can be passed as it is. |out| may be |a| or |b|, since each limb is read before it is written.
  crypto_word_t mask = constant_time_is_zero_w(cond);
  for (size_t i = 0; i < num_limbs; i++) {
    out[i] = static_cast<NistpLimb>(constant_time_select_w(mask, a[i], b[i]));
  }
}

static crypto_word_t ec_nistp_get_bit(const EcScalar *scalar, size_t i) {
  return (scalar->words[i / 64] >> (i % 64)) & 1;
}

// With delta = z1^2, gamma = y1^2 and beta = x1 gamma, the result is x3 = alpha^2 - 8 beta, y3 =
// alpha (4 beta - x3) - 8 gamma^2 and z3 = 2 y1 z1. Outputs may be the inputs themselves, as the
// multiplication loops do: x1 is last read before x3 is written, and y3 comes last. Infinity stays
// infinity, since z1 = 0 gives z3 = 0.
void ec_nistp_point_dbl(const NistpFieldOps *ops, NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                        const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1) {
  NistpFelem delta, gamma, beta, t, u, alpha, f;
  ops->fe_sqr(delta, z1);
  ops->fe_sqr(gamma, y1);
  ops->fe_mul(beta, x1, gamma);
  ops->fe_sub(t, x1, delta);
  ops->fe_add(u, x1, delta);
  // f = 2u and then u + f give 3 (x1 + delta), so alpha is 3 (x1 - delta)(x1 + delta) = 3 x1^2 - 3
  // z1^4. This factoring holds only for a = -3.
  ops->fe_add(f, u, u);
  ops->fe_add(u, u, f);
  ops->fe_mul(alpha, t, u);
  // Z3 first: it reads y1 and z1, which the other outputs may overwrite.
  ops->fe_add(t, y1, z1);
  ops->fe_sqr(t, t);
  ops->fe_sub(t, t, gamma);
  ops->fe_sub(z3, t, delta);
  ops->fe_sqr(x3, alpha);
  // f stops at 4 beta, which y3 needs below, while t goes on to 8 beta for x3.
  ops->fe_add(f, beta, beta);
  ops->fe_add(f, f, f);
  ops->fe_add(t, f, f);
  ops->fe_sub(x3, x3, t);
  ops->fe_sub(u, f, x3);
  // Doubling, squaring and doubling again turns gamma into 2 gamma, 4 gamma^2 and 8 gamma^2.
  ops->fe_add(gamma, gamma, gamma);
  ops->fe_sqr(gamma, gamma);
  ops->fe_mul(u, alpha, u);
  ops->fe_add(gamma, gamma, gamma);
  ops->fe_sub(y3, u, gamma);
}

// Brings both points to a common denominator (u1, s1 against u2, s2) and adds from the differences
// h and r. With |mixed| set, z2 must be one in the field's form: the shortcut skips multiplying by
// it, yet z2 is still tested for zero and copied out when the first point is infinity. Results
// gather in locals, so the outputs may overlap either input.
void ec_nistp_point_add(const NistpFieldOps *ops, NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                        const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1, int mixed,
                        const NistpLimb *x2, const NistpLimb *y2, const NistpLimb *z2) {
  size_t n = ops->felem_num_limbs;
  NistpFelem z1z1, z2z2, u1, u2, s1, s2, t, h, r, i, j, v, x_out, y_out, z_out;
  uint32_t z1nz = ops->fe_nonzero(z1), z2nz = ops->fe_nonzero(z2);
  ops->fe_sqr(z1z1, z1);
  if (!mixed) {
    ops->fe_sqr(z2z2, z2);
    ops->fe_mul(u1, x1, z2z2);
    // (z1 + z2)^2 - z1^2 - z2^2 leaves t = 2 z1 z2, the factor z_out needs; the mixed case gets
    // the same value as 2 z1.
    ops->fe_add(t, z1, z2);
    ops->fe_sqr(t, t);
    ops->fe_sub(t, t, z1z1);
    ops->fe_sub(t, t, z2z2);
    ops->fe_mul(s1, z2, z2z2);
    ops->fe_mul(s1, s1, y1);
  } else {
    nistp_copy(ops, u1, x1);
    nistp_copy(ops, s1, y1);
    ops->fe_add(t, z1, z1);
  }
  ops->fe_mul(u2, x2, z1z1);
  ops->fe_sub(h, u2, u1);
  uint32_t xneq = ops->fe_nonzero(h);
  ops->fe_mul(z_out, h, t);
  ops->fe_mul(s2, z1, z1z1);
  ops->fe_mul(s2, y2, s2);
  ops->fe_sub(r, s2, s1);
  // r is twice the difference of the y values. In a field of odd characteristic it is zero exactly
  // when s1 = s2, so the test below can use it.
  ops->fe_add(r, r, r);
  uint32_t yneq = ops->fe_nonzero(r);
  // Equal finite inputs: the only branch on operands, reached only with
  // such points.
  crypto_word_t is_double = constant_time_is_zero_w(xneq | yneq) & ~constant_time_is_zero_w(z1nz) &
                            ~constant_time_is_zero_w(z2nz);
  // For equal points h and r are both zero and the addition formula would return z = 0, infinity
  // in place of 2P. Opposite points need no branch: there h = 0 makes z_out zero, which is the
  // right answer. The z tests keep an infinity with zero coordinates from passing as an equal
  // point.
  if (constant_time_declassify_int(static_cast<int>(value_barrier_w(is_double) & 1))) {
    ec_nistp_point_dbl(ops, x3, y3, z3, x1, y1, z1);
    return;
  }
  // i = (2h)^2 and j = h i = 4 h^3, so x_out = r^2 - j - 2v and y_out = r (v - x_out) - 2 s1 j.
  ops->fe_add(i, h, h);
  ops->fe_sqr(i, i);
  ops->fe_mul(j, h, i);
  ops->fe_mul(v, u1, i);
  ops->fe_sqr(x_out, r);
  ops->fe_sub(x_out, x_out, j);
  ops->fe_sub(x_out, x_out, v);
  ops->fe_sub(x_out, x_out, v);
  ops->fe_sub(y_out, v, x_out);
  ops->fe_mul(y_out, y_out, r);
  ops->fe_mul(s1, s1, j);
  ops->fe_sub(y_out, y_out, s1);
  ops->fe_sub(y_out, y_out, s1);
  // If the first point is infinity the sum is the second one; the formula's result is dropped by
  // mask, not by a branch.
  ec_nistp_felem_select(x_out, n, z1nz, x2, x_out);
  ec_nistp_felem_select(y_out, n, z1nz, y2, y_out);
  ec_nistp_felem_select(z_out, n, z1nz, z2, z_out);
  // This second round has the last word: when point 2 is infinity the output is point 1, which is
  // also right when both are.
  ec_nistp_felem_select(x3, n, z2nz, x1, x_out);
  ec_nistp_felem_select(y3, n, z2nz, y1, y_out);
  ec_nistp_felem_select(z3, n, z2nz, z1, z_out);
}

// Each step takes window_size + 1 bits of an odd window and subtracts 2^w, which leaves an odd
// digit between -(2^w - 1) and 2^w - 1. With w = 5, bits = 10 and scalar 6, the window starts as
// 7, digit 0 is 7 - 32 = -25, and the carry (7 + 25) >> 5 = 1 becomes digit 1: -25 + 32 = 7, the
// scalar with its low bit set.
void ec_nistp_signed_window(int16_t *digits, size_t window_size, const EcScalar *scalar,
                            size_t bits) {
  EC_ASSERT(window_size < 14);
  const int32_t two_w = 1 << window_size;
  const crypto_word_t mask = (crypto_word_t{1} << (window_size + 1)) - 1;
  int32_t window = static_cast<int32_t>((scalar->words[0] & mask) | 1);
  size_t num = (bits + window_size - 1) / window_size;
  for (size_t i = 0; i + 1 < num; i++) {
    int32_t d = (window & static_cast<int32_t>(mask)) - two_w;
    digits[i] = static_cast<int16_t>(d);
    // window - d is exactly 2^w here, so the shift leaves 1. That bit keeps the next window, and
    // so the next digit, odd.
    window = (window - d) >> window_size;
    for (size_t j = 1; j <= window_size; j++) {
      size_t idx = (i + 1) * window_size + j;
      // Places at or past |bits| count as zero, which also keeps the read inside the scalar's
      // words.
      if (idx < bits) window |= static_cast<int32_t>(ec_nistp_get_bit(scalar, idx)) << j;
    }
  }
  // The top digit has no 2^w taken off, so it is odd and positive, and below 2^w because the bits
  // run out first. Callers look it up without handling a sign.
  digits[num - 1] = static_cast<int16_t>(window);
}

// Entry |index| of a 16-entry table of 3 (with_z) or 2 coordinates: every
// entry is read, and the chosen one kept under a mask, limb by limb.
static void ec_nistp_table_select(const NistpFieldOps *ops, NistpLimb *out, const NistpLimb *table,
                                  size_t index, int with_z) {
  size_t limbs = (with_z ? 3 : 2) * ops->felem_num_limbs;
  // The entries are ORed in, so |out| has to start at zero; an index outside the table leaves it
  // all zero.
  memset(out, 0, limbs * sizeof(NistpLimb));
  for (size_t i = 0; i < SCALAR_MUL_TABLE_NUM_POINTS; i++) {
    NistpLimb mask = static_cast<NistpLimb>(value_barrier_w(constant_time_eq_w(i, index)));
    const NistpLimb *entry = table + i * limbs;
    for (size_t k = 0; k < limbs; k++) out[k] |= entry[k] & mask;
  }
}

// Entry i is (2 i + 1) P.
static void ec_nistp_table_build(const NistpFieldOps *ops, NistpLimb *table, const NistpLimb *x,
                                 const NistpLimb *y, const NistpLimb *z) {
  size_t n = ops->felem_num_limbs;
  NistpFelem dx, dy, dz;
  nistp_copy(ops, table, x);
  nistp_copy(ops, table + n, y);
  nistp_copy(ops, table + 2 * n, z);
  // Each entry adds 2P to the one before it, so the table runs P, 3P, 5P up to 31P, enough for any
  // odd digit of magnitude below 32.
  ops->point_dbl_fn(dx, dy, dz, table, table + n, table + 2 * n);
  for (size_t i = 1; i < SCALAR_MUL_TABLE_NUM_POINTS; i++) {
    NistpLimb *prev = table + 3 * (i - 1) * n, *cur = table + 3 * i * n;
    ops->point_add_fn(cur, cur + n, cur + 2 * n, prev, prev + n, prev + 2 * n, 0, dx, dy, dz);
  }
}

// Fetches the signed digit d: the entry of |d| >> 1, its Y negated for d < 0.
static void ec_nistp_fetch_signed(const NistpFieldOps *ops, NistpLimb *out, const NistpLimb *table,
                                  int16_t d, int with_z) {
  size_t n = ops->felem_num_limbs;
  crypto_word_t is_neg = (static_cast<uint16_t>(d) >> 15) & 1;
  // Two's complement negation without a branch: for d = -25 the 16-bit value 65511 is inverted and
  // incremented, and the low 16 bits give 25. Then 25 >> 1 = 12 picks entry 12, which is 25P.
  crypto_word_t abs = (static_cast<uint16_t>(d) ^ (0 - is_neg)) + is_neg;
  abs &= 0xffff;
  ec_nistp_table_select(ops, out, table, abs >> 1, with_z);
  NistpFelem neg;
  ops->fe_neg(neg, out + n);
  ec_nistp_felem_select(out + n, n, static_cast<uint32_t>(is_neg), out + n, neg);
}

void ec_nistp_scalar_mul(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                         NistpLimb *z_out, const NistpLimb *x_in, const NistpLimb *y_in,
                         const NistpLimb *z_in, const EcScalar *scalar) {
  size_t n = ops->felem_num_limbs;
  // At 19 limbs the table needs 16 * 19 * 3 = 912 limbs, exactly the array's size.
  EC_ASSERT(SCALAR_MUL_TABLE_NUM_POINTS * n * 3 <= SCALAR_MUL_TABLE_MAX_NUM_FELEM_LIMBS);
  NistpLimb table[SCALAR_MUL_TABLE_MAX_NUM_FELEM_LIMBS];
  ec_nistp_table_build(ops, table, x_in, y_in, z_in);
  size_t bits = ops->felem_bit_count;
  size_t num = (bits + 4) / 5;
  // A 521-bit field gives (521 + 4) / 5 = 105 digits. More bits than 530 would overrun this array.
  int16_t digits[106];
  ec_nistp_signed_window(digits, 5, scalar, bits);

  NistpFelem res[3], entry[3];
  NistpLimb sel[3 * NISTP_MAX_LIMBS];
  ec_nistp_table_select(ops, sel, table, static_cast<size_t>(digits[num - 1]) >> 1, 1);
  nistp_copy(ops, res[0], sel);
  nistp_copy(ops, res[1], sel + n);
  nistp_copy(ops, res[2], sel + 2 * n);
  // Works from the top digit down: five doublings multiply the sum by 32, then the next digit's
  // multiple is added, even when the digit is negative.
  for (size_t i = num - 1; i-- > 0;) {
    for (int k = 0; k < 5; k++) ops->point_dbl_fn(res[0], res[1], res[2], res[0], res[1], res[2]);
    ec_nistp_fetch_signed(ops, sel, table, digits[i], 1);
    nistp_copy(ops, entry[0], sel);
    nistp_copy(ops, entry[1], sel + n);
    nistp_copy(ops, entry[2], sel + 2 * n);
    ops->point_add_fn(res[0], res[1], res[2], res[0], res[1], res[2], 0, entry[0], entry[1],
                      entry[2]);
  }
  // An even scalar was computed as k + 1: subtract P.
  ops->fe_neg(table + n, table + n);
  NistpFelem tmp[3];
  ops->point_add_fn(tmp[0], tmp[1], tmp[2], res[0], res[1], res[2], 0, table, table + n,
                    table + 2 * n);
  // The subtraction is done for odd scalars too and the answer chosen by mask, so the work does
  // not reveal the parity. Negating entry 0 in place is possible only because no lookup follows.
  uint32_t odd = static_cast<uint32_t>(scalar->words[0] & 1);
  ec_nistp_felem_select(x_out, n, odd, tmp[0], res[0]);
  ec_nistp_felem_select(y_out, n, odd, tmp[1], res[1]);
  ec_nistp_felem_select(z_out, n, odd, tmp[2], res[2]);
}

void ec_nistp_scalar_mul_base(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                              NistpLimb *z_out, const EcScalar *scalar) {
  size_t n = ops->felem_num_limbs;
  size_t bits = ops->felem_bit_count;
  size_t num = (bits + 4) / 5;
  int16_t digits[106];
  ec_nistp_signed_window(digits, 5, scalar, bits);
  NistpFelem res[3];
  // All zeros means z = 0, infinity; the first addition then returns the table point itself.
  memset(res, 0, sizeof(res));
  NistpLimb sel[2 * NISTP_MAX_LIMBS];
  for (int pass = 3; pass >= 0; pass--) {
    // Digit d = 4t + i has weight 2^(20t) 2^(5i). The sub-tables account for the first factor, and
    // the five doublings between passes supply the second, so only 15 doublings are needed in all.
    if (pass != 3) {
      for (int k = 0; k < 5; k++) {
        ops->point_dbl_fn(res[0], res[1], res[2], res[0], res[1], res[2]);
      }
    }
    size_t i = static_cast<size_t>(pass);
    // j runs four above the digit index so that the unsigned counter cannot wrap below zero. With
    // num = 52, pass 3 visits digits 51, 47 down to 3, and pass 0 visits 48 down to 0.
    for (size_t j = i + 4 * ((num - 1 - i) / 4) + 4; j >= 4 + i; j -= 4) {
      size_t d = j - 4;
      const NistpLimb *sub = ops->base_comb_table + (d / 4) * 16 * 2 * n;
      ec_nistp_fetch_signed(ops, sel, sub, digits[d], 0);
      ops->point_add_fn(res[0], res[1], res[2], res[0], res[1], res[2], 1, sel, sel + n,
                        ops->fe_one);
    }
  }
  // An even scalar was computed as k + 1: subtract G.
  NistpFelem neg_y, tmp[3];
  ops->fe_neg(neg_y, ops->base_comb_table + n);
  ops->point_add_fn(tmp[0], tmp[1], tmp[2], res[0], res[1], res[2], 1, ops->base_comb_table, neg_y,
                    ops->fe_one);
  uint32_t odd = static_cast<uint32_t>(scalar->words[0] & 1);
  ec_nistp_felem_select(x_out, n, odd, tmp[0], res[0]);
  ec_nistp_felem_select(y_out, n, odd, tmp[1], res[1]);
  ec_nistp_felem_select(z_out, n, odd, tmp[2], res[2]);
}

// Adds the wNAF digit d of a table of odd multiples, Jacobian (window table)
// or affine (the generator's comb sub-table 0), into res; the first term
// replaces an infinite res, and a leading digit is never negative.
static void ec_nistp_add_wnaf_digit(const NistpFieldOps *ops, NistpFelem res[3], int *res_is_inf,
                                    int d, const NistpLimb *table, int affine) {
  if (d == 0) return;
  size_t n = ops->felem_num_limbs;
  // Non-zero digits are odd, so d = -5 maps to (5 - 1) / 2 = 2, the entry for 5 times the point.
  // Entries are two coordinates long when affine and three otherwise.
  const NistpLimb *e =
      table + (affine ? 2 : 3) * n * static_cast<size_t>(((d < 0 ? -d : d) - 1) / 2);
  const NistpLimb *z = affine ? ops->fe_one : e + 2 * n;
  if (*res_is_inf) {
    nistp_copy(ops, res[0], e);
    nistp_copy(ops, res[1], e + n);
    nistp_copy(ops, res[2], z);
    *res_is_inf = 0;
    return;
  }
  NistpFelem neg_y;
  const NistpLimb *y = e + n;
  if (d < 0) {
    ops->fe_neg(neg_y, e + n);
    y = neg_y;
  }
  ops->point_add_fn(res[0], res[1], res[2], res[0], res[1], res[2], affine, e, y, z);
}

void ec_nistp_scalar_mul_public(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                                NistpLimb *z_out, const EcScalar *g_scalar, const NistpLimb *x_p,
                                const NistpLimb *y_p, const NistpLimb *z_p,
                                const EcScalar *p_scalar) {
  size_t bits = ops->felem_bit_count;
  NistpLimb table[SCALAR_MUL_TABLE_MAX_NUM_FELEM_LIMBS];
  ec_nistp_table_build(ops, table, x_p, y_p, z_p);
  // The loop below reads places 0 to |bits|, so 521 bits need all 522 entries.
  int8_t p_wnaf[522], g_wnaf[522];
  memset(p_wnaf, 0, sizeof(p_wnaf));
  memset(g_wnaf, 0, sizeof(g_wnaf));
  ec_compute_wnaf(p_wnaf, p_scalar, bits, 5);
  ec_compute_wnaf(g_wnaf, g_scalar, bits, 5);
  NistpFelem res[3];
  int res_is_inf = 1;
  // One shared doubling serves both scalars at each place. Doublings are skipped until a first
  // non-zero digit has set |res|, which is uninitialized before that.
  for (size_t i = bits + 1; i-- > 0;) {
    if (!res_is_inf) ops->point_dbl_fn(res[0], res[1], res[2], res[0], res[1], res[2]);
    ec_nistp_add_wnaf_digit(ops, res, &res_is_inf, p_wnaf[i], table, 0);
    ec_nistp_add_wnaf_digit(ops, res, &res_is_inf, g_wnaf[i], ops->base_comb_table, 1);
  }
  if (!res_is_inf) {
    nistp_copy(ops, x_out, res[0]);
    nistp_copy(ops, y_out, res[1]);
    nistp_copy(ops, z_out, res[2]);
  }
}

}  // namespace ozm_lc
