// The portable P-256 method: Montgomery arithmetic on eight 32-bit limbs,
// branch-free, under the shared NIST-curve multiplications. No built-in
// group uses it; it is the processor-independent twin of the assembly one.
#include <string.h>

#include "../bn/internal.h"
#include "ec_nistp.h"
#include "ozm_lc/err.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

typedef uint32_t P256Felem[8];

#include "p256_comb_table.inc"

static const uint32_t p256_mont_one[8] = {1,          0,          0,          0xffffffff,
                                          0xffffffff, 0xffffffff, 0xfffffffe, 0};
static const uint32_t kP256Limbs[8] = {0xffffffff, 0xffffffff, 0xffffffff, 0, 0, 0, 1, 0xffffffff};

static inline uint32_t p256_select_u32(uint32_t cond, uint32_t a, uint32_t b) {
  uint32_t mask = value_barrier_u32(0u - (cond != 0 ? 1u : 0u));
  return (b & mask) | (a & ~mask);
}

// acc (9 limbs, below 2p) - p, kept only when it does not borrow.
static void p256_reduce_once(uint32_t out[8], const uint32_t acc[9]) {
  uint32_t d[8];
  uint64_t borrow = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t t = static_cast<uint64_t>(acc[i]) - kP256Limbs[i] - borrow;
    d[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  uint64_t top = static_cast<uint64_t>(acc[8]) - borrow;
  uint32_t keep = static_cast<uint32_t>((top >> 32) & 1);
  for (int i = 0; i < 8; i++) out[i] = p256_select_u32(keep, d[i], acc[i]);
}

// Adds m p into acc and drops the cleared low limb (-p^-1 = 1 mod 2^32).
static void p256_reduce_step(uint32_t acc[10]) {
  uint64_t m = acc[0], carry = 0;
  for (int j = 0; j < 8; j++) {
    uint64_t t = acc[j] + m * kP256Limbs[j] + carry;
    acc[j] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  uint64_t t = acc[8] + carry;
  acc[8] = static_cast<uint32_t>(t);
  acc[9] += static_cast<uint32_t>(t >> 32);
  for (int j = 0; j < 9; j++) acc[j] = acc[j + 1];
  acc[9] = 0;
}

static void p256_fe_mul(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  uint32_t acc[10] = {0};
  for (int i = 0; i < 8; i++) {
    uint64_t carry = 0;
    for (int j = 0; j < 8; j++) {
      uint64_t t = acc[j] + static_cast<uint64_t>(a[i]) * b[j] + carry;
      acc[j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    uint64_t t = acc[8] + carry;
    acc[8] = static_cast<uint32_t>(t);
    acc[9] = static_cast<uint32_t>(t >> 32);
    p256_reduce_step(acc);
  }
  p256_reduce_once(out, acc);
}

static void p256_fe_sqr(NistpLimb *out, const NistpLimb *a) {
  p256_fe_mul(out, a, a);
}

static void p256_fe_from_mont(uint32_t out[8], const uint32_t a[8]) {
  uint32_t acc[10] = {0};
  memcpy(acc, a, 32);
  for (int i = 0; i < 8; i++) p256_reduce_step(acc);
  p256_reduce_once(out, acc);
}

static void p256_fe_add(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  uint32_t acc[9];
  uint64_t carry = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t t = static_cast<uint64_t>(a[i]) + b[i] + carry;
    acc[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  acc[8] = static_cast<uint32_t>(carry);
  p256_reduce_once(out, acc);
}

static void p256_fe_sub(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  uint32_t d[8];
  uint64_t borrow = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    d[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  uint32_t mask = 0u - static_cast<uint32_t>(borrow);
  uint64_t carry = 0;
  for (int i = 0; i < 8; i++) {
    uint64_t t = static_cast<uint64_t>(d[i]) + (kP256Limbs[i] & mask) + carry;
    out[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}

static void p256_fe_neg(NistpLimb *out, const NistpLimb *a) {
  static const uint32_t zero[8] = {0};
  p256_fe_sub(out, zero, a);
}

static uint32_t p256_fe_nonzero(const NistpLimb *a) {
  uint32_t acc = 0;
  for (int i = 0; i < 8; i++) acc |= a[i];
  return acc;
}

static void p256_sqr_times(uint32_t out[8], const uint32_t a[8], int n) {
  p256_fe_sqr(out, a);
  for (int i = 1; i < n; i++) p256_fe_sqr(out, out);
}

// a^(p - 3): the Montgomery form of a^-2, zero for zero.
static void p256_fe_inv(uint32_t out[8], const uint32_t a[8]) {
  P256Felem x2, x3, x6, x12, x15, x30, x32, t;
  p256_fe_sqr(x2, a);
  p256_fe_mul(x2, x2, a);
  p256_fe_sqr(x3, x2);
  p256_fe_mul(x3, x3, a);
  p256_sqr_times(x6, x3, 3);
  p256_fe_mul(x6, x6, x3);
  p256_sqr_times(x12, x6, 6);
  p256_fe_mul(x12, x12, x6);
  p256_sqr_times(x15, x12, 3);
  p256_fe_mul(x15, x15, x3);
  p256_sqr_times(x30, x15, 15);
  p256_fe_mul(x30, x30, x15);
  p256_sqr_times(x32, x30, 2);
  p256_fe_mul(x32, x32, x2);
  p256_sqr_times(t, x32, 32);
  p256_fe_mul(t, t, a);
  p256_sqr_times(t, t, 128);
  p256_fe_mul(t, t, x32);
  p256_sqr_times(t, t, 32);
  p256_fe_mul(t, t, x32);
  p256_sqr_times(t, t, 30);
  p256_fe_mul(t, t, x30);
  p256_sqr_times(out, t, 2);
}

// Words 0 to 3 hold the same 32 little-endian bytes as the eight limbs.
static void p256_fe_load_words(uint32_t out[8], const BN_ULONG *words) {
  for (int i = 0; i < 4; i++) {
    out[2 * i] = static_cast<uint32_t>(words[i]);
    out[2 * i + 1] = static_cast<uint32_t>(words[i] >> 32);
  }
}

static void p256_fe_from_words(uint32_t out[8], const EcFieldElement *in) {
  p256_fe_load_words(out, in->words);
}

static void p256_fe_to_words(EcFieldElement *out, const uint32_t a[8]) {
  for (int i = 0; i < 4; i++) {
    out->words[i] = static_cast<BN_ULONG>(a[2 * i]) | (static_cast<BN_ULONG>(a[2 * i + 1]) << 32);
  }
}

static void p256_portable_point_dbl(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                                    const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1) {
  ec_nistp_point_dbl(ec_nistp_meth_p256(), x3, y3, z3, x1, y1, z1);
}

static void p256_portable_point_add(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                                    const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1,
                                    int mixed, const NistpLimb *x2, const NistpLimb *y2,
                                    const NistpLimb *z2) {
  ec_nistp_point_add(ec_nistp_meth_p256(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

static NistpFieldOps *ec_nistp_meth_p256_storage(void) {
  static NistpFieldOps storage;
  return &storage;
}

static CryptoOnce *ec_nistp_meth_p256_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_nistp_meth_p256_init(NistpFieldOps *ops) {
  ops->felem_num_limbs = 8;
  ops->felem_bit_count = 256;
  ops->fe_add = p256_fe_add;
  ops->fe_sub = p256_fe_sub;
  ops->fe_mul = p256_fe_mul;
  ops->fe_sqr = p256_fe_sqr;
  ops->fe_neg = p256_fe_neg;
  ops->fe_nonzero = p256_fe_nonzero;
  ops->fe_one = p256_mont_one;
  ops->point_dbl_fn = p256_portable_point_dbl;
  ops->point_add_fn = p256_portable_point_add;
  ops->base_comb_table = &p256_base_comb_table[0][0];
}

static void ec_nistp_meth_p256_once_body(void) {
  ec_nistp_meth_p256_init(ec_nistp_meth_p256_storage());
}

const NistpFieldOps *ec_nistp_meth_p256(void) {
  thread_run_once(ec_nistp_meth_p256_once(), ec_nistp_meth_p256_once_body);
  return ec_nistp_meth_p256_storage();
}

// ---- Method operations ----

struct P256Coords {
  P256Felem x, y, z;
};

static void p256_load(P256Coords *out, const EcJacobianPoint *in) {
  p256_fe_from_words(out->x, &in->X);
  p256_fe_from_words(out->y, &in->Y);
  p256_fe_from_words(out->z, &in->Z);
}

static void p256_store(EcJacobianPoint *out, const P256Coords *in) {
  p256_fe_to_words(&out->X, in->x);
  p256_fe_to_words(&out->Y, in->y);
  p256_fe_to_words(&out->Z, in->z);
}

static int p256_portable_to_affine(const EcGroup *group, const EcJacobianPoint *point,
                                   EcFieldElement *x_out, EcFieldElement *y_out) {
  if (constant_time_declassify_int(ec_jacobian_is_infinity(group, point))) {
    OZM_PUT_ERROR(EC, OZM_EC_R_POINT_AT_INFINITY);
    return 0;
  }
  P256Coords p;
  p256_load(&p, point);
  P256Felem zinv2, t;
  p256_fe_inv(zinv2, p.z);
  if (x_out != nullptr) {
    p256_fe_mul(t, p.x, zinv2);
    p256_fe_to_words(x_out, t);
  }
  if (y_out != nullptr) {
    p256_fe_sqr(zinv2, zinv2);
    p256_fe_mul(t, p.y, p.z);
    p256_fe_mul(t, t, zinv2);
    p256_fe_to_words(y_out, t);
  }
  return 1;
}

static void p256_portable_add_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a,
                                 const EcJacobianPoint *b) {
  P256Coords pa, pb;
  p256_load(&pa, a);
  p256_load(&pb, b);
  p256_portable_point_add(pa.x, pa.y, pa.z, pa.x, pa.y, pa.z, 0, pb.x, pb.y, pb.z);
  p256_store(r, &pa);
}

static void p256_portable_dbl_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *a) {
  P256Coords pa;
  p256_load(&pa, a);
  p256_portable_point_dbl(pa.x, pa.y, pa.z, pa.x, pa.y, pa.z);
  p256_store(r, &pa);
}

static void p256_portable_mul_op(const EcGroup *, EcJacobianPoint *r, const EcJacobianPoint *p,
                                 const EcScalar *scalar) {
  P256Coords in, out;
  p256_load(&in, p);
  ec_nistp_scalar_mul(ec_nistp_meth_p256(), out.x, out.y, out.z, in.x, in.y, in.z, scalar);
  p256_store(r, &out);
}

static void p256_portable_mul_base_op(const EcGroup *, EcJacobianPoint *r, const EcScalar *scalar) {
  P256Coords out;
  ec_nistp_scalar_mul_base(ec_nistp_meth_p256(), out.x, out.y, out.z, scalar);
  p256_store(r, &out);
}

// Both scalars zero leave the shared routine's outputs unwritten: they
// start as the point at infinity.
static void p256_portable_mul_public_op(const EcGroup *, EcJacobianPoint *r,
                                        const EcScalar *g_scalar, const EcJacobianPoint *p,
                                        const EcScalar *p_scalar) {
  P256Coords in, out;
  memset(&out, 0, sizeof(out));
  p256_load(&in, p);
  ec_nistp_scalar_mul_public(ec_nistp_meth_p256(), out.x, out.y, out.z, g_scalar, in.x, in.y, in.z,
                             p_scalar);
  p256_store(r, &out);
}

static int p256_portable_cmp_x(const EcGroup *group, const EcJacobianPoint *point,
                               const EcScalar *r) {
  if (ec_jacobian_is_infinity(group, point)) return 0;
  P256Coords p;
  p256_load(&p, point);
  P256Felem z2, rz2, x, rr;
  p256_fe_mul(z2, p.z, p.z);
  p256_fe_load_words(rr, r->words);
  p256_fe_mul(rz2, rr, z2);
  p256_fe_from_mont(x, p.x);
  if (memcmp(rz2, x, sizeof(x)) == 0) return 1;
  EC_ASSERT(group->field.N.width == group->order.N.width);
  BN_ULONG t[4];
  if (bn_add_words(t, r->words, group->order.N.d, 4)) return 0;
  if (!bn_words_less_than(t, group->field.N.d, 4)) return 0;
  p256_fe_load_words(rr, t);
  p256_fe_mul(rz2, rr, z2);
  return memcmp(rz2, x, sizeof(x)) == 0;
}

static EcMethod *ec_method_p256_portable_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_p256_portable_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_method_p256_portable_init(EcMethod *m) {
  m->to_affine = p256_portable_to_affine;
  m->point_add = p256_portable_add_op;
  m->point_double = p256_portable_dbl_op;
  m->scalar_mul = p256_portable_mul_op;
  m->scalar_mul_base = p256_portable_mul_base_op;
  m->scalar_mul_public = p256_portable_mul_public_op;
  ec_method_set_mont_field(m);
  m->scalar_inv_mont = ec_scalar_inv0_fermat;
  m->scalar_inv_mont_vartime = ec_scalar_to_mont_inv;
  m->cmp_x_mod_order = p256_portable_cmp_x;
}

static void ec_method_p256_portable_once_body(void) {
  ec_method_p256_portable_init(ec_method_p256_portable_storage());
}

const EcMethod *ec_method_p256_portable(void) {
  thread_run_once(ec_method_p256_portable_once(), ec_method_p256_portable_once_body);
  return ec_method_p256_portable_storage();
}

}  // namespace ozm_lc
