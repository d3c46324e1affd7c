// The P-521 method: arithmetic modulo 2^521 - 1 on nineteen 32-bit limbs of
// 28 and 27 bits in plain form, branch-free, under the shared NIST-curve
// multiplications with a comb table of G. Columns above 2^521 wrap to the
// bottom, so reduction costs no multiplication.
//
// Carried form: limbs 0, 1 and 3 to 18 within their widths, limb 2 at most
// 2^28. Such a value is below 2p, so zero has two forms (all zero and the
// limbs of p): elements are tested with p521_fe_nonzero or compared as
// bytes, never limb by limb.
#include <string.h>

#include "ec_nistp.h"
#include "nistp_method.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// p521_base_comb_table.
#include "p521_table.inc"

static constexpr int kP521Limbs = 19;

// Limb i starts at bit ceil(521 i / 19).
static constexpr int p521_start(int i) {
  return (521 * i + 18) / 19;
}

static constexpr int p521_width(int i) {
  return p521_start(i + 1) - p521_start(i);
}

static constexpr uint32_t p521_limb_of_p(int i) {
  return (uint32_t{1} << p521_width(i)) - 1;
}

// 1 when a_i b_j carries twice the weight of its column (i + j mod 19,
// whose start is 521 higher for a wrapped product), 0 when the same.
static constexpr int p521_excess(int i, int j) {
  int k = (i + j) % kP521Limbs;
  return p521_start(i) + p521_start(j) - p521_start(k) - (i + j >= kP521Limbs ? 521 : 0);
}

static constexpr bool p521_excess_is_a_bit() {
  int doubled = 0;
  for (int i = 0; i < kP521Limbs; i++) {
    for (int j = 0; j < kP521Limbs; j++) {
      int e = p521_excess(i, j);
      if (e != 0 && e != 1) return false;
      doubled += e;
    }
  }
  return doubled == 171;
}
static_assert(p521_excess_is_a_bit(), "the mixed radix doubles 171 products");

static const P521Felem p521_one = {1};

// The carry chain of a multiplication: columns cut to their widths, the
// top carry wrapped to limb 0 and carried twice more, limb 2 left uncut.
static inline void p521_carry_columns(uint32_t out[19], uint64_t c[19]) {
#pragma GCC unroll 19
  for (int k = 0; k < kP521Limbs - 1; k++) {
    c[k + 1] += c[k] >> p521_width(k);
    c[k] &= (uint64_t{1} << p521_width(k)) - 1;
  }
  c[0] += c[18] >> 27;
  c[18] &= (uint64_t{1} << 27) - 1;
  c[1] += c[0] >> 28;
  c[0] &= (uint64_t{1} << 28) - 1;
  c[2] += c[1] >> 27;
  c[1] &= (uint64_t{1} << 27) - 1;
#pragma GCC unroll 19
  for (int k = 0; k < kP521Limbs; k++) out[k] = static_cast<uint32_t>(c[k]);
}

// The same chain in 32-bit words, for sums of at most a few limbs.
static inline void p521_carry_limbs(uint32_t out[19], uint32_t s[19]) {
#pragma GCC unroll 19
  for (int k = 0; k < kP521Limbs - 1; k++) {
    s[k + 1] += s[k] >> p521_width(k);
    s[k] &= p521_limb_of_p(k);
  }
  s[0] += s[18] >> 27;
  s[18] &= p521_limb_of_p(18);
  s[1] += s[0] >> 28;
  s[0] &= p521_limb_of_p(0);
  s[2] += s[1] >> 27;
  s[1] &= p521_limb_of_p(1);
  memcpy(out, s, sizeof(P521Felem));
}

static void p521_fe_add(uint32_t *out, const uint32_t *a, const uint32_t *b) {
  uint32_t s[19];
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) s[i] = a[i] + b[i];
  p521_carry_limbs(out, s);
}

// a - b + 2p limb by limb: no limb goes negative for inputs in carried
// form (limb 2 of b is at most 2^28, below 2^29 - 2).
static void p521_fe_sub(uint32_t *out, const uint32_t *a, const uint32_t *b) {
  uint32_t s[19];
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) s[i] = a[i] + 2 * p521_limb_of_p(i) - b[i];
  p521_carry_limbs(out, s);
}

static void p521_fe_neg(uint32_t *out, const uint32_t *a) {
  uint32_t s[19];
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) s[i] = 2 * p521_limb_of_p(i) - a[i];
  p521_carry_limbs(out, s);
}

// Each of the 361 products lands in its column at the column's weight; a
// doubled product doubles its a limb first. A column sums at most 19
// products below 2^57.
static void p521_fe_mul(uint32_t *out, const uint32_t *a, const uint32_t *b) {
  uint64_t a1[19], a2[19], c[19] = {0};
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) {
    a1[i] = a[i];
    a2[i] = uint64_t{2} * a[i];
  }
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) {
#pragma GCC unroll 19
    for (int j = 0; j < kP521Limbs; j++) {
      c[(i + j) % kP521Limbs] += (p521_excess(i, j) ? a2[i] : a1[i]) * b[j];
    }
  }
  p521_carry_columns(out, c);
}

// Each cross product once, doubled, with the mixed-radix doubling on top.
static void p521_fe_sqr(uint32_t *out, const uint32_t *a) {
  uint64_t a1[19], a2[19], a4[19], c[19] = {0};
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) {
    a1[i] = a[i];
    a2[i] = uint64_t{2} * a[i];
    a4[i] = uint64_t{4} * a[i];
  }
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) {
    c[(2 * i) % kP521Limbs] += (p521_excess(i, i) ? a2[i] : a1[i]) * a1[i];
#pragma GCC unroll 19
    for (int j = i + 1; j < kP521Limbs; j++) {
      c[(i + j) % kP521Limbs] += (p521_excess(i, j) ? a4[i] : a2[i]) * a1[j];
    }
  }
  p521_carry_columns(out, c);
}

// Zero for both forms of zero, all ones otherwise (read as 32 bits by the
// shared code).
static crypto_word_t p521_fe_nonzero_w(const uint32_t *a) {
  uint32_t z1 = 0, z2 = 0;
#pragma GCC unroll 19
  for (int i = 0; i < kP521Limbs; i++) {
    z1 |= a[i];
    z2 |= a[i] ^ p521_limb_of_p(i);
  }
  return ~(constant_time_is_zero_w(z1) | constant_time_is_zero_w(z2));
}

static uint32_t p521_fe_nonzero(const uint32_t *a) {
  return static_cast<uint32_t>(p521_fe_nonzero_w(a));
}

static void p521_sqr_times(uint32_t *out, const uint32_t *a, int n) {
  p521_fe_sqr(out, a);
  for (int i = 1; i < n; i++) p521_fe_sqr(out, out);
}

// a^(p - 2) by a fixed chain of 520 squarings and 13 multiplications: the
// inverse, zero for zero. x_k stands for a^(2^k - 1).
void p521_fe_inv(uint32_t *out, const uint32_t *a) {
  P521Felem x2, x4, x8, x16, x32, x64, x128, x256, t;
  p521_fe_sqr(x2, a);
  p521_fe_mul(x2, x2, a);
  p521_sqr_times(x4, x2, 2);
  p521_fe_mul(x4, x4, x2);
  p521_sqr_times(x8, x4, 4);
  p521_fe_mul(x8, x8, x4);
  p521_sqr_times(x16, x8, 8);
  p521_fe_mul(x16, x16, x8);
  p521_sqr_times(x32, x16, 16);
  p521_fe_mul(x32, x32, x16);
  p521_sqr_times(x64, x32, 32);
  p521_fe_mul(x64, x64, x32);
  p521_sqr_times(x128, x64, 64);
  p521_fe_mul(x128, x128, x64);
  p521_sqr_times(x256, x128, 128);
  p521_fe_mul(x256, x256, x128);
  p521_sqr_times(t, x256, 256);
  p521_fe_mul(t, t, x256);  // x512
  p521_sqr_times(t, t, 4);
  p521_fe_mul(t, t, x4);  // x516
  p521_sqr_times(t, t, 2);
  p521_fe_mul(t, t, x2);  // x518
  p521_fe_sqr(t, t);
  p521_fe_mul(t, t, a);  // x519
  p521_sqr_times(t, t, 2);
  p521_fe_mul(out, t, a);
}

static uint32_t p521_sub_with_borrow_u28(uint32_t *borrow, uint32_t a, uint32_t b) {
  int32_t d = static_cast<int32_t>(a - b - *borrow);
  *borrow = static_cast<uint32_t>(-(d >> 28));
  return static_cast<uint32_t>(d) & ((uint32_t{1} << 28) - 1);
}

static uint32_t p521_sub_with_borrow_u27(uint32_t *borrow, uint32_t a, uint32_t b) {
  int32_t d = static_cast<int32_t>(a - b - *borrow);
  *borrow = static_cast<uint32_t>(-(d >> 27));
  return static_cast<uint32_t>(d) & ((uint32_t{1} << 27) - 1);
}

static uint32_t p521_add_with_carry_u28(uint32_t *carry, uint32_t a, uint32_t b) {
  uint32_t s = a + b + *carry;
  *carry = s >> 28;
  return s & ((uint32_t{1} << 28) - 1);
}

static uint32_t p521_add_with_carry_u27(uint32_t *carry, uint32_t a, uint32_t b) {
  uint32_t s = a + b + *carry;
  *carry = s >> 27;
  return s & ((uint32_t{1} << 27) - 1);
}

static uint32_t p521_select_u32(uint8_t cond, uint32_t a, uint32_t b) {
  uint32_t mask = value_barrier_u32(0u - static_cast<uint32_t>(cond != 0));
  return (a & ~mask) | (b & mask);
}

// The fully reduced value as 66 little-endian bytes: subtract p, and add it
// back under a mask when that borrowed.
void p521_fe_to_bytes(uint8_t out[66], const uint32_t *a) {
  uint32_t d[19], borrow = 0;
  for (int i = 0; i < kP521Limbs; i++) {
    d[i] = p521_width(i) == 28 ? p521_sub_with_borrow_u28(&borrow, a[i], p521_limb_of_p(i))
                               : p521_sub_with_borrow_u27(&borrow, a[i], p521_limb_of_p(i));
  }
  uint32_t mask = p521_select_u32(static_cast<uint8_t>(borrow), 0, 0xffffffffu);
  uint32_t carry = 0;
  for (int i = 0; i < kP521Limbs; i++) {
    uint32_t pm = p521_limb_of_p(i) & mask;
    d[i] = p521_width(i) == 28 ? p521_add_with_carry_u28(&carry, d[i], pm)
                               : p521_add_with_carry_u27(&carry, d[i], pm);
  }
  // A limb shifted into its first byte spans at most five bytes.
  memset(out, 0, 66);
  for (int i = 0; i < kP521Limbs; i++) {
    uint64_t v = static_cast<uint64_t>(d[i]) << (p521_start(i) % 8);
    for (int b = p521_start(i) / 8, k = 0; k < 5 && b < 66; b++, k++, v >>= 8) {
      out[b] |= static_cast<uint8_t>(v);
    }
  }
}

// No reduction and no check: limb 18 takes every bit from 494 up.
void p521_fe_from_bytes(uint32_t *out, const uint8_t in[66]) {
  for (int i = 0; i < kP521Limbs; i++) {
    int start = p521_start(i);
    uint64_t v = 0;
    for (int b = 0; b < 8 && start / 8 + b < 66; b++) {
      v |= static_cast<uint64_t>(in[start / 8 + b]) << (8 * b);
    }
    v >>= start % 8;
    out[i] = i == kP521Limbs - 1 ? static_cast<uint32_t>(v)
                                 : static_cast<uint32_t>(v) & p521_limb_of_p(i);
  }
}

// The 9 words hold the 66 little-endian bytes and 6 zero bytes.
void p521_fe_to_words(BN_ULONG *out, const uint32_t *a) {
  uint8_t bytes[72] = {0};
  p521_fe_to_bytes(bytes, a);
  for (int w = 0; w < 9; w++) {
    BN_ULONG v = 0;
    for (int b = 7; b >= 0; b--) v = (v << 8) | bytes[8 * w + b];
    out[w] = v;
  }
}

void p521_fe_from_words(uint32_t *out, const BN_ULONG *in) {
  uint8_t bytes[72];
  for (int w = 0; w < 9; w++) {
    for (int b = 0; b < 8; b++) bytes[8 * w + b] = static_cast<uint8_t>(in[w] >> (8 * b));
  }
  p521_fe_from_bytes(out, bytes);
}

// The shared method operations' view of the field: plain values, stored
// fully reduced.
// File-local, so the template instances over it stay out of the
// library's exported symbols.
namespace {
struct P521Plain {
  static void from_words(uint32_t *out, const BN_ULONG *words) { p521_fe_from_words(out, words); }
  static void to_words(BN_ULONG *out, const uint32_t *a) { p521_fe_to_words(out, a); }
  static void mul(uint32_t *out, const uint32_t *a, const uint32_t *b) { p521_fe_mul(out, a, b); }
};

struct P521Curve {
  static constexpr size_t kLimbs = 19;
  typedef P521Plain Mont;
  // Z^-2 from the true inverse, as to-affine wants it.
  static void inv(uint32_t *out, const uint32_t *a) {
    P521Felem zinv;
    p521_fe_inv(zinv, a);
    p521_fe_sqr(out, zinv);
  }
  static const NistpFieldOps *ops() { return ec_nistp_meth_p521(); }
};
}  // namespace
typedef NistpMethod<P521Curve> P521Method;

static void p521_point_dbl(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                           const NistpLimb *y1, const NistpLimb *z1) {
  ec_nistp_point_dbl(ec_nistp_meth_p521(), x3, y3, z3, x1, y1, z1);
}

static void p521_point_add(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                           const NistpLimb *y1, const NistpLimb *z1, int mixed, const NistpLimb *x2,
                           const NistpLimb *y2, const NistpLimb *z2) {
  ec_nistp_point_add(ec_nistp_meth_p521(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

static NistpFieldOps *ec_nistp_meth_p521_storage(void) {
  static NistpFieldOps storage;
  return &storage;
}

static CryptoOnce *ec_nistp_meth_p521_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_nistp_meth_p521_init(NistpFieldOps *ops) {
  ops->felem_num_limbs = 19;
  ops->felem_bit_count = 521;
  ops->fe_add = p521_fe_add;
  ops->fe_sub = p521_fe_sub;
  ops->fe_mul = p521_fe_mul;
  ops->fe_sqr = p521_fe_sqr;
  ops->fe_neg = p521_fe_neg;
  ops->fe_nonzero = p521_fe_nonzero;
  ops->fe_one = p521_one;
  ops->point_dbl_fn = p521_point_dbl;
  ops->point_add_fn = p521_point_add;
  ops->base_comb_table = &p521_base_comb_table[0][0];
}

static void ec_nistp_meth_p521_once_body(void) {
  ec_nistp_meth_p521_init(ec_nistp_meth_p521_storage());
}

const NistpFieldOps *ec_nistp_meth_p521(void) {
  thread_run_once(ec_nistp_meth_p521_once(), ec_nistp_meth_p521_once_body);
  return ec_nistp_meth_p521_storage();
}

static int p521_to_affine(const EcGroup *group, const EcJacobianPoint *point, EcFieldElement *x_out,
                          EcFieldElement *y_out) {
  return P521Method::to_affine(group, point, x_out, y_out);
}

static void p521_add_op(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *a,
                        const EcJacobianPoint *b) {
  P521Method::add_op(group, r, a, b);
}

static void p521_dbl_op(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *a) {
  P521Method::dbl_op(group, r, a);
}

static void p521_mul_op(const EcGroup *group, EcJacobianPoint *r, const EcJacobianPoint *p,
                        const EcScalar *scalar) {
  P521Method::mul_op(group, r, p, scalar);
}

static void p521_mul_base_op(const EcGroup *group, EcJacobianPoint *r, const EcScalar *scalar) {
  P521Method::mul_base_op(group, r, scalar);
}

static void p521_mul_public_op(const EcGroup *group, EcJacobianPoint *r, const EcScalar *g_scalar,
                               const EcJacobianPoint *p, const EcScalar *p_scalar) {
  P521Method::mul_public_op(group, r, g_scalar, p, p_scalar);
}

static void p521_felem_mul_op(const EcGroup *, EcFieldElement *r, const EcFieldElement *a,
                              const EcFieldElement *b) {
  P521Felem x, y;
  p521_fe_from_words(x, a->words);
  p521_fe_from_words(y, b->words);
  p521_fe_mul(x, x, y);
  p521_fe_to_words(r->words, x);
}

static void p521_felem_sqr_op(const EcGroup *, EcFieldElement *r, const EcFieldElement *a) {
  P521Felem x;
  p521_fe_from_words(x, a->words);
  p521_fe_sqr(x, x);
  p521_fe_to_words(r->words, x);
}

static EcMethod *ec_method_p521_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_p521_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

// Thirteen slots; the batch, precomputation, reduction and exponentiation
// slots stay empty.
static void ec_method_p521_init(EcMethod *m) {
  m->to_affine = p521_to_affine;
  m->point_add = p521_add_op;
  m->point_double = p521_dbl_op;
  m->scalar_mul = p521_mul_op;
  m->scalar_mul_base = p521_mul_base_op;
  m->scalar_mul_public = p521_mul_public_op;
  m->field_mul = p521_felem_mul_op;
  m->field_sqr = p521_felem_sqr_op;
  m->field_to_bytes = ec_felem_to_bytes_plain;
  m->field_from_bytes = ec_felem_from_bytes_plain;
  m->scalar_inv_mont = ec_scalar_inv0_fermat;
  m->scalar_inv_mont_vartime = ec_scalar_to_mont_inv;
  m->cmp_x_mod_order = ec_cmp_x_coordinate_generic;
}

static void ec_method_p521_once_body(void) {
  ec_method_p521_init(ec_method_p521_storage());
}

const EcMethod *ec_method_p521(void) {
  thread_run_once(ec_method_p521_once(), ec_method_p521_once_body);
  return ec_method_p521_storage();
}

}  // namespace ozm_lc
