// The P-384 method: Montgomery arithmetic on twelve 32-bit limbs (R =
// 2^384, the same R as the group's own field context, so values pass
// between these slots and the generic ones unchanged), branch-free, under
// the shared NIST-curve multiplications with a comb table of G. Products,
// sums and differences run in the six-word kernels; the portable forms stay
// as their differential oracle.
#include <string.h>

#include "ec_nistp.h"
#include "nistp_method.h"
#include "ozm_lc/cpu.h"
#include "p384_internal.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

typedef uint32_t P384Felem[12];

// p384_base_comb_table and p384_r_squared.
#include "p384_table.inc"

static const uint32_t p384_mont_one[12] = {1, 0xffffffff, 0xffffffff, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// File-local, so the template instances over it stay out of the
// library's exported symbols.
namespace {
struct P384Field {
  static constexpr size_t kLimbs = 12;
  static constexpr uint32_t kP[12] = {0xffffffff, 0,          0,          0xffffffff,
                                      0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff,
                                      0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
};
}  // namespace
// The limbs are the kernels' words in memory order (little-endian).
struct P384Mont : Mont32<P384Field> {
  static uint64_t *w(uint32_t *a) { return reinterpret_cast<uint64_t *>(a); }
  static const uint64_t *w(const uint32_t *a) { return reinterpret_cast<const uint64_t *>(a); }
  static void mul(uint32_t *out, const uint32_t *a, const uint32_t *b) {
    p384_field_mul_mont(w(out), w(a), w(b));
  }
  static void add(uint32_t *out, const uint32_t *a, const uint32_t *b) {
    p384_field_add(w(out), w(a), w(b));
  }
  static void sub(uint32_t *out, const uint32_t *a, const uint32_t *b) {
    p384_field_sub(w(out), w(a), w(b));
  }
  static void neg(uint32_t *out, const uint32_t *a) {
    alignas(8) static const uint32_t zero[12] = {0};
    sub(out, zero, a);
  }
  static void sqr(uint32_t *out, const uint32_t *a) { p384_field_sqr_mont(w(out), w(a)); }
  static void sqr_times(uint32_t *out, const uint32_t *a, int n) {
    sqr(out, a);
    for (int i = 1; i < n; i++) sqr(out, out);
  }
};

static void p384_fe_add(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P384Mont::add(out, a, b);
}

static void p384_fe_sub(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P384Mont::sub(out, a, b);
}

static void p384_fe_neg(NistpLimb *out, const NistpLimb *a) {
  P384Mont::neg(out, a);
}

static void p384_fe_mul(NistpLimb *out, const NistpLimb *a, const NistpLimb *b) {
  P384Mont::mul(out, a, b);
}

static void p384_fe_sqr(NistpLimb *out, const NistpLimb *a) {
  P384Mont::sqr(out, a);
}

static uint32_t p384_fe_nonzero(const NistpLimb *a) {
  return P384Mont::nonzero(a);
}

static void p384_fe_from_mont(uint32_t out[12], const uint32_t a[12]) {
  P384Mont::from_mont(out, a);
}

static void p384_fe_to_mont(uint32_t out[12], const uint32_t a[12]) {
  P384Mont::mul(out, a, p384_r_squared);
}

static void p384_sqr_times(uint32_t out[12], const uint32_t a[12], int n) {
  P384Mont::sqr_times(out, a, n);
}

// a^(p - 3) by a fixed chain: the Montgomery form of a^-2, zero for zero.
// x_k stands for a^(2^k - 1).
static void p384_fe_inv(uint32_t out[12], const uint32_t a[12]) {
  P384Felem x2, x3, x6, x12, x15, x30, x60, x120, t;
  p384_fe_sqr(x2, a);
  p384_fe_mul(x2, x2, a);
  p384_fe_sqr(x3, x2);
  p384_fe_mul(x3, x3, a);
  p384_sqr_times(x6, x3, 3);
  p384_fe_mul(x6, x6, x3);
  p384_sqr_times(x12, x6, 6);
  p384_fe_mul(x12, x12, x6);
  p384_sqr_times(x15, x12, 3);
  p384_fe_mul(x15, x15, x3);
  p384_sqr_times(x30, x15, 15);
  p384_fe_mul(x30, x30, x15);
  p384_sqr_times(x60, x30, 30);
  p384_fe_mul(x60, x60, x30);
  p384_sqr_times(x120, x60, 60);
  p384_fe_mul(x120, x120, x60);
  p384_sqr_times(t, x120, 120);
  p384_fe_mul(t, t, x120);  // x240
  p384_sqr_times(t, t, 15);
  p384_fe_mul(t, t, x15);  // a^(2^255 - 1)
  p384_sqr_times(t, t, 31);
  p384_fe_mul(t, t, x30);
  p384_sqr_times(t, t, 2);
  p384_fe_mul(t, t, x2);
  p384_sqr_times(t, t, 94);
  p384_fe_mul(t, t, x30);
  p384_sqr_times(out, t, 2);
}

// File-local, so the template instances over it stay out of the
// library's exported symbols.
namespace {
struct P384Curve {
  static constexpr size_t kLimbs = 12;
  typedef P384Mont Mont;
  static void inv(uint32_t *out, const uint32_t *a) { p384_fe_inv(out, a); }
  static const NistpFieldOps *ops() { return ec_nistp_meth_p384(); }
};
}  // namespace
typedef NistpMethod<P384Curve> P384Method;

static NistpFieldOps *ec_nistp_meth_p384_storage(void) {
  static NistpFieldOps storage;
  return &storage;
}

static CryptoOnce *ec_nistp_meth_p384_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_nistp_meth_p384_init(NistpFieldOps *ops) {
  cpu_capabilities();  // the product kernel reads the filled record
  ops->felem_num_limbs = 12;
  ops->felem_bit_count = 384;
  ops->fe_add = p384_fe_add;
  ops->fe_sub = p384_fe_sub;
  ops->fe_mul = p384_fe_mul;
  ops->fe_sqr = p384_fe_sqr;
  ops->fe_neg = p384_fe_neg;
  ops->fe_nonzero = p384_fe_nonzero;
  ops->fe_one = p384_mont_one;
  ops->point_dbl_fn = P384Method::point_dbl;
  ops->point_add_fn = P384Method::point_add;
  ops->base_comb_table = &p384_base_comb_table[0][0];
}

static void ec_nistp_meth_p384_once_body(void) {
  ec_nistp_meth_p384_init(ec_nistp_meth_p384_storage());
}

const NistpFieldOps *ec_nistp_meth_p384(void) {
  thread_run_once(ec_nistp_meth_p384_once(), ec_nistp_meth_p384_once_body);
  return ec_nistp_meth_p384_storage();
}

// 48 big-endian bytes of the plain value; words 6 to 8 are not read.
static void p384_felem_to_bytes(const EcGroup *, uint8_t *out, size_t *out_len,
                                const EcFieldElement *in) {
  P384Felem a;
  P384Mont::from_words(a, in->words);
  p384_fe_from_mont(a, a);
  BN_ULONG words[6];
  P384Mont::to_words(words, a);
  bn_words_to_be_bytes(out, 48, words, 6);
  *out_len = 48;
}

static int p384_felem_from_bytes(const EcGroup *group, EcFieldElement *out, const uint8_t *in,
                                 size_t len) {
  EcFieldElement plain = *out;
  if (!ec_felem_from_bytes_plain(group, &plain, in, len)) return 0;
  P384Felem a;
  P384Mont::from_words(a, plain.words);
  p384_fe_to_mont(a, a);
  P384Mont::to_words(out->words, a);
  return 1;
}

static EcMethod *ec_method_p384_storage(void) {
  static EcMethod storage;
  return &storage;
}

static CryptoOnce *ec_method_p384_once(void) {
  static CryptoOnce once = CRYPTO_ONCE_INIT;
  return &once;
}

static void ec_method_p384_init(EcMethod *m) {
  cpu_capabilities();
  ec_method_set_mont_field(m);
  m->to_affine = P384Method::to_affine;
  m->to_affine_batch = ec_mont_to_affine_batch;
  m->point_add = P384Method::add_op;
  m->point_double = P384Method::dbl_op;
  m->scalar_mul = P384Method::mul_op;
  m->scalar_mul_base = P384Method::mul_base_op;
  m->scalar_mul_batch = ec_mont_mul_batch;
  m->scalar_mul_public = P384Method::mul_public_op;
  m->scalar_mul_public_batch = ec_mont_mul_public_batch;
  m->precomp_build = ec_mont_init_precomp;
  m->precomp_mul = ec_mont_mul_precomp;
  m->field_to_bytes = p384_felem_to_bytes;
  m->field_from_bytes = p384_felem_from_bytes;
  m->scalar_inv_mont = ec_scalar_inv0_fermat;
  m->scalar_inv_mont_vartime = ec_scalar_to_mont_inv;
  m->cmp_x_mod_order = P384Method::cmp_x;
}

static void ec_method_p384_once_body(void) {
  ec_method_p384_init(ec_method_p384_storage());
}

const EcMethod *ec_method_p384(void) {
  thread_run_once(ec_method_p384_once(), ec_method_p384_once_body);
  return ec_method_p384_storage();
}

}  // namespace ozm_lc
