// The Jacobian arithmetic and scalar multiplications that the NIST curve
// methods share, written once over a table of each curve's field
// operations on 32-bit limb arrays (a = -3 for every curve served).
#ifndef OZM_LC_FIPSMODULE_EC_EC_NISTP_H
#define OZM_LC_FIPSMODULE_EC_EC_NISTP_H

#include "internal.h"

namespace ozm_lc {

#define NISTP_MAX_LIMBS 19
#define SCALAR_MUL_TABLE_NUM_POINTS 16
#define SCALAR_MUL_TABLE_MAX_NUM_FELEM_LIMBS 912

typedef uint32_t NistpLimb;

struct NistpFieldOps {
  uint64_t felem_num_limbs;
  uint64_t felem_bit_count;
  void (*fe_add)(NistpLimb *out, const NistpLimb *a, const NistpLimb *b);
  void (*fe_sub)(NistpLimb *out, const NistpLimb *a, const NistpLimb *b);
  void (*fe_mul)(NistpLimb *out, const NistpLimb *a, const NistpLimb *b);
  void (*fe_sqr)(NistpLimb *out, const NistpLimb *a);
  void (*fe_neg)(NistpLimb *out, const NistpLimb *a);
  uint32_t (*fe_nonzero)(const NistpLimb *a);
  const NistpLimb *fe_one;
  void (*point_dbl_fn)(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                       const NistpLimb *y1, const NistpLimb *z1);
  void (*point_add_fn)(NistpLimb *x3, NistpLimb *y3, NistpLimb *z3, const NistpLimb *x1,
                       const NistpLimb *y1, const NistpLimb *z1, int mixed, const NistpLimb *x2,
                       const NistpLimb *y2, const NistpLimb *z2);
  const NistpLimb *base_comb_table;
};

const NistpFieldOps *ec_nistp_meth_p256(void) OZM_LC_SYMBOL(ec_nistp_meth_p256);
const NistpFieldOps *ec_nistp_meth_p384(void) OZM_LC_SYMBOL(ec_nistp_meth_p384);
const NistpFieldOps *ec_nistp_meth_p521(void) OZM_LC_SYMBOL(ec_nistp_meth_p521);

// The P-521 field operations outside the table: nineteen limbs of 28 and 27
// bits in plain form (the method's comment says which forms they take).
typedef uint32_t P521Felem[19];
void p521_fe_inv(uint32_t *out, const uint32_t *a) OZM_LC_SYMBOL(p521_fe_inv);
void p521_fe_to_bytes(uint8_t out[66], const uint32_t *a) OZM_LC_SYMBOL(p521_fe_to_bytes);
void p521_fe_from_bytes(uint32_t *out, const uint8_t in[66]) OZM_LC_SYMBOL(p521_fe_from_bytes);
void p521_fe_to_words(BN_ULONG *out, const uint32_t *a) OZM_LC_SYMBOL(p521_fe_to_words);
void p521_fe_from_words(uint32_t *out, const BN_ULONG *in) OZM_LC_SYMBOL(p521_fe_from_words);

void ec_nistp_point_dbl(const NistpFieldOps *ops, NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                        const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1)
    OZM_LC_SYMBOL(ec_nistp_point_dbl);
void ec_nistp_point_add(const NistpFieldOps *ops, NistpLimb *x3, NistpLimb *y3, NistpLimb *z3,
                        const NistpLimb *x1, const NistpLimb *y1, const NistpLimb *z1, int mixed,
                        const NistpLimb *x2, const NistpLimb *y2, const NistpLimb *z2)
    OZM_LC_SYMBOL(ec_nistp_point_add);
void ec_nistp_scalar_mul(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                         NistpLimb *z_out, const NistpLimb *x_in, const NistpLimb *y_in,
                         const NistpLimb *z_in, const EcScalar *scalar)
    OZM_LC_SYMBOL(ec_nistp_scalar_mul);
void ec_nistp_scalar_mul_base(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                              NistpLimb *z_out, const EcScalar *scalar)
    OZM_LC_SYMBOL(ec_nistp_scalar_mul_base);
void ec_nistp_scalar_mul_public(const NistpFieldOps *ops, NistpLimb *x_out, NistpLimb *y_out,
                                NistpLimb *z_out, const EcScalar *g_scalar, const NistpLimb *x_p,
                                const NistpLimb *y_p, const NistpLimb *z_p,
                                const EcScalar *p_scalar) OZM_LC_SYMBOL(ec_nistp_scalar_mul_public);

// Signed odd digits of window w over |bits| bits: sum digit[i] 2^(w i) is
// the scalar with bit 0 forced to 1.
void ec_nistp_signed_window(int16_t *digits, size_t window_size, const EcScalar *scalar,
                            size_t bits) OZM_LC_SYMBOL(ec_nistp_signed_window);

const EcMethod *ec_method_p256_portable(void) OZM_LC_SYMBOL(ec_method_p256_portable);
// The method of the built-in P-384 group.
const EcMethod *ec_method_p384(void) OZM_LC_SYMBOL(ec_method_p384);
// The method of the built-in P-521 group, which keeps plain values.
const EcMethod *ec_method_p521(void) OZM_LC_SYMBOL(ec_method_p521);

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_EC_EC_NISTP_H
