// The portable P-256 method: Montgomery arithmetic on eight 32-bit limbs,
// branch-free, under the shared NIST-curve multiplications. No built-in
// group uses it; it is the processor-independent twin of the assembly one.
#include <string.h>

#include "ec_nistp.h"
#include "nistp_method.h"
#include "ozm_lc/err.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

// Builds two lazily filled function tables for P-256: the field and point operations that the
// shared multiplications call, and the group-level method. Thin wrappers over P256Mont supply the
// field slots, while P256Method, instantiated over P256Curve, supplies the point slots and most of
// the method slots. Calls through the method reach the first table by way of P256Curve::ops(),
// which fills it on first use. Field elements are eight limbs, least significant first, in
// Montgomery form with R = 2^256.
typedef uint32_t P256Felem[8];

#include "p256_comb_table.inc"

// R mod p, which is 2^224 - 2^192 - 2^96 + 1: the field's 1 in Montgomery form.
static const uint32_t p256_mont_one[8] = {1,          0,          0,          0xffffffff,
                                          0xffffffff, 0xffffffff, 0xfffffffe, 0};
// File-local, so the template instances over it stay out of the
// library's exported symbols.
namespace {
struct P256Field {
  static constexpr size_t kLimbs = 8;
  // p = 2^256 - 2^224 + 2^192 + 2^96 - 1, lowest limb first.
  static constexpr uint32_t kP[8] = {0xffffffff, 0xffffffff, 0xffffffff, 0, 0, 0, 1, 0xffffffff};
};
}  // namespace
typedef Mont32<P256Field> P256Mont;

static void p256_fe_mul(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P256Mont::mul(out, a, b);
}

static void p256_fe_sqr(NistpLimb *out, const NistpLimb *a) {
  P256Mont::mul(out, a, a);
}

static void p256_fe_add(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P256Mont::add(out, a, b);
}

static void p256_fe_sub(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P256Mont::sub(out, a, b);
}

static void p256_fe_neg(NistpLimb *out, const NistpLimb *a) {
  P256Mont::neg(out, a);
}

static uint32_t p256_fe_nonzero(const NistpLimb *a) {
  return P256Mont::nonzero(a);
}

static void p256_sqr_times(uint32_t out[8], const uint32_t a[8], int n) {
  P256Mont::sqr_times(out, a, n);
}

// a^(p - 3): the Montgomery form of a^-2, zero for zero.
static void p256_fe_inv(uint32_t out[8], const uint32_t a[8]) {
  // The chain builds the exponent from its top bit down: n squarings shift it left by n, and a
  // multiplication fills the cleared low bits. xk holds a^(2^k - 1). The result is written only in
  // the last step, so out may alias a.
  P256Felem x2, x3, x6, x12, x15, x30, x32, t;
  p256_fe_sqr(x2, a);
  p256_fe_mul(x2, x2, a);
  p256_fe_sqr(x3, x2);
  p256_fe_mul(x3, x3, a);
  // For example, a^7 squared three times is a^56, and times a^7 it is a^63, six one bits.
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
  // The exponent's top 64 bits become ffffffff 00000001.
  p256_sqr_times(t, x32, 32);
  p256_fe_mul(t, t, a);
  // Leaves 96 zero bits, then 32 ones.
  p256_sqr_times(t, t, 128);
  p256_fe_mul(t, t, x32);
  p256_sqr_times(t, t, 32);
  p256_fe_mul(t, t, x32);
  // The lowest word of p - 3 is fffffffc: thirty ones here, then two bare squarings for the zeros.
  p256_sqr_times(t, t, 30);
  p256_fe_mul(t, t, x30);
  p256_sqr_times(out, t, 2);
}

// File-local, so the template instances over it stay out of the
// library's exported symbols.
namespace {
struct P256Curve {
  static constexpr size_t kLimbs = 8;
  typedef P256Mont Mont;
  static void inv(uint32_t *out, const uint32_t *a) { p256_fe_inv(out, a); }
  static const NistpFieldOps *ops() { return ec_nistp_meth_p256(); }
};
}  // namespace
typedef NistpMethod<P256Curve> P256Method;

static NistpFieldOps *ec_nistp_meth_p256_storage(void) {
  static NistpFieldOps storage;
  return &storage;
}

static CryptoOnce *ec_nistp_meth_p256_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

// Only stores addresses. Calling a P256Method function here could re-enter the once through
// P256Curve::ops().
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
  ops->point_dbl_fn = P256Method::point_dbl;
  ops->point_add_fn = P256Method::point_add;
  ops->base_comb_table = &p256_base_comb_table[0][0];
}

static void ec_nistp_meth_p256_once_body(void) {
  ec_nistp_meth_p256_init(ec_nistp_meth_p256_storage());
}

const NistpFieldOps *ec_nistp_meth_p256(void) {
  thread_run_once(ec_nistp_meth_p256_once(), ec_nistp_meth_p256_once_body);
  return ec_nistp_meth_p256_storage();
}

static EcMethod *ec_method_p256_portable_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_p256_portable_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

// The storage is static and starts zeroed, so a slot that nothing here fills stays null.
static void ec_method_p256_portable_init(EcMethod *m) {
  m->to_affine = P256Method::to_affine;
  m->point_add = P256Method::add_op;
  m->point_double = P256Method::dbl_op;
  m->scalar_mul = P256Method::mul_op;
  m->scalar_mul_base = P256Method::mul_base_op;
  m->scalar_mul_public = P256Method::mul_public_op;
  ec_method_set_mont_field(m);
  m->scalar_inv_mont = ec_scalar_inv0_fermat;
  m->scalar_inv_mont_vartime = ec_scalar_to_mont_inv;
  m->cmp_x_mod_order = P256Method::cmp_x;
}

static void ec_method_p256_portable_once_body(void) {
  ec_method_p256_portable_init(ec_method_p256_portable_storage());
}

const EcMethod *ec_method_p256_portable(void) {
  thread_run_once(ec_method_p256_portable_once(), ec_method_p256_portable_once_body);
  return ec_method_p256_portable_storage();
}

}  // namespace ozm_lc
